// make-demo1000: writes the simulated source's recording "demo1000.ecg" from a
// 12-lead WFDB record at 1000 samples per second.
//   make-demo1000 [RECORD] OUTPUT
// RECORD is the record path without extension (default: the PTB record
// s0010_re of the reference data). The file in resources/ was made with
//   make-demo1000 resources/demo1000.ecg
#include <cstdio>
#include <exception>
#include <string>

#include "tools/demo1000/DemoRecording.h"
#include "tools/ecgrecording/WfdbRecord.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "usage: make-demo1000 [RECORD] OUTPUT\n");
        return 2;
    }
    const std::string recordPath = argc == 3 ? argv[1] : std::string(ECG_DATA_DIR) + "/ptbdb/s0010_re";
    const std::string output = argv[argc - 1];
    try {
        const WfdbRecord record = WfdbRecord::load(recordPath);
        if (record.sampleRate() != 1000) {
            std::fprintf(stderr, "make-demo1000: the record runs at %d Hz, not 1000 Hz\n", record.sampleRate());
            return 1;
        }
        demorecording::Summary summary;
        demorecording::writeFile(demorecording::makeFrames(record, summary), output);
        std::printf("%zu frames written to %s; %zu lead values limited to +-1 mV\n",
                    summary.frames, output.c_str(), summary.limitedValues);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-demo1000: %s\n", e.what());
        return 1;
    }
}
