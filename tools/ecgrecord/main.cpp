// ecgrecord --port PATH [--seconds N] [--groups auto|1,2,3,4] [--database DIR]
//
// Records a resting ECG from the serial unit on PATH (a serial device or the
// emulator's pseudo-terminal) for N seconds (10 by default), stepping through
// the lead groups, and saves it as a new study of the patient "ecgrecord" in
// the study database (the program's own folder by default). Prints the new
// study's id and a one-line summary. Exit status: 0 recorded, 1 nothing
// recorded, 2 a recording cut short (the unit lost, a full disk), not closed
// cleanly or not processed (kept, its id printed, the reason on the error
// output), 64 bad arguments, 70 the database could not be used.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/CNumber.h"
#include "tools/ecgrecord/EcgRecorder.h"

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: ecgrecord --port PATH [--seconds N] [--groups auto|1,2,3,4] [--database DIR]\n");
}

} // namespace

int main(int argc, char** argv)
{
    ecgrecord::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        }
        if (i + 1 >= argc) {
            usage();
            return 64;
        }
        const std::string value = argv[++i];
        if (arg == "--port") {
            options.port = value;
        } else if (arg == "--seconds") {
            std::int32_t seconds = 0;
            if (!readDecimalInt(value, seconds) || seconds <= 0 || seconds > 24 * 3600) {
                std::fprintf(stderr, "ecgrecord: --seconds wants a whole number of seconds, 1 to 86400\n");
                return 64;
            }
            options.seconds = seconds;
        } else if (arg == "--groups") {
            if (!ecgrecord::parseGroups(value, options.groups)) {
                std::fprintf(stderr, "ecgrecord: --groups wants auto or a list such as 1,2,3,4\n");
                return 64;
            }
        } else if (arg == "--database") {
            options.databaseFolder = value;
        } else {
            usage();
            return 64;
        }
    }
    if (options.port.empty()) {
        usage();
        return 64;
    }

    ecgrecord::Result result;
    try {
        result = ecgrecord::record(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ecgrecord: %s\n", e.what());
        return 70;
    }
    if (result.studyId > 0) {
        std::printf("%d\n%s\n", result.studyId, ecgrecord::summary(result).c_str());
        std::fflush(stdout);
    }
    if (!result.error.empty()) {
        std::fprintf(stderr, "%s\n", result.error.c_str());
        return result.studyId > 0 ? 2 : 1;
    }
    return 0;
}
