// make-democolores: writes the colour dialog's demonstration recording, a few
// seconds of a real record with the beats our detector finds in it and the
// classes our classifier makes of them, as the three study files the dialog
// opens from the program's folder:
//   make-democolores [RECORD [FROM [SECONDS]]] FOLDER
// writes FOLDER/DemoColores/demoColores.ecg, .beats and .class. The dialog
// reads them as 13 channels at 250 samples per second, 12 bits over -15 to
// +15 mV, and draws channel 0. RECORD is a WFDB record path without
// extension (default: MIT-BIH 119, whose normal and ventricular beats give
// the class colours something to show), FROM and SECONDS the stretch taken
// (default 20.5 s and 30 s: bigeminy first). The files in resources/ were made with
//   make-democolores resources
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"
#include "analysis/TBeatClusterizer.h"
#include "signal/TBeat.h"
#include "signal/TECGWaveletTransform.h"
#include "signal/TResampledSignal.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "tools/ecgrecording/LoopResampler.h"
#include "tools/qrseval/AcquisitionScale.h"
#include "tools/qrseval/OnlineDetection.h"
#include "tools/qrseval/Wfdb.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 250;
constexpr int kChannels = 13;
constexpr double kMillivoltsPerCode = 30.0 / 4096.0;

short toDemoCode(double millivolts)
{
    const double code = std::round(millivolts / kMillivoltsPerCode);
    return static_cast<short>(std::clamp(code, -2048.0, 2047.0));
}

int run(const std::string& recordPath, double from, double seconds, const fs::path& folder)
{
    const wfdb::Record source = wfdb::readRecord(recordPath, false);
    const long double rate = source.rate();
    // The detector starts reading some seconds earlier, so that the
    // recording's first beats are found as in the middle of a study.
    const double lead = std::min(from, 10.0);
    const long long first = static_cast<long long>(from * static_cast<double>(rate));
    const long long count = std::min<long long>(static_cast<long long>(seconds * static_cast<double>(rate)),
                                                source.length() - first);
    const long long ahead = static_cast<long long>(lead * static_cast<double>(rate));
    if (first < 0 || count <= static_cast<long long>(rate))
        throw std::runtime_error("the record has no such stretch");

    // A stretch as a record of its own, which the detector reads as the
    // engine reads the unit, at the record's rate.
    auto cut = [&](long long at, long long n) {
        wfdb::Record part;
        part.name = source.name;
        part.path = source.path;
        part.header = source.header;
        part.header.sampleCount = n;
        for (auto& signalFormat : part.header.signals)
            signalFormat.hasChecksum = false;
        for (const auto& samples : source.samples)
            part.samples.emplace_back(samples.begin() + at, samples.begin() + at + n);
        return part;
    };
    const wfdb::Record stretch = cut(first, count);
    const wfdb::Record detected = cut(first - ahead, count + ahead);

    // The class labels the program gives in Spanish.
    const char* const labels[TBeatClassification::basicTypeCount] = {"Normal", "Ventricular", "Fusión",
                                                                     "Supra ventricular", "Indeterminado"};
    for (int code = 0; code < TBeatClassification::basicTypeCount; ++code)
        TBeatClassification::setBasicTypeLabel(code, labels[code]);
    TBeatClassification::labelRRUndetermined = "RR indeterminado";
    TBeatClassification::labelRRPremature = "RR prematuro";
    TBeatClassification::labelRRCompensatory = "RR compensatorio";
    TBeatClassification::labelRRNormal = "RR normal";

    // A scratch database writes the study files; they are copied out.
    std::string pattern = (fs::temp_directory_path() / "democolores-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("no scratch folder");
    const fs::path scratch = pattern;
    int beatsWritten = 0;
    {
        TVclErgoDatabase db(scratch.string());
        TErgoDatabase::StudyData data;
        setField(data.studyDateTime, "20261214081500");
        setField(data.ECGSamplingRate, std::to_string(kRate));
        setField(data.ECGChannels, std::to_string(kChannels));
        setField(data.ECGResolution, "12");
        setField(data.ECGGainMin, "-15.00");
        setField(data.ECGGainMax, "15.00");
        setField(data.protocolType, "ECG");
        TErgoStudy* study = db.createStudy(data);

        // The record's leads in the first channels, the others flat.
        const long long length = count * kRate / static_cast<long long>(rate);
        std::vector<std::vector<short>> codes(kChannels, std::vector<short>(static_cast<std::size_t>(length), 0));
        for (std::size_t c = 0; c < stretch.samples.size() && c < kChannels; ++c) {
            std::vector<double> millivolts;
            for (int v : stretch.samples[c])
                millivolts.push_back(
                    static_cast<double>(acquisition_scale::toMillivolts(v, stretch.header.signals[c])));
            const std::vector<double> resampled = resampleLooped(millivolts, static_cast<int>(rate), kRate);
            for (std::size_t i = 0; i < codes[c].size() && i < resampled.size(); ++i)
                codes[c][i] = toDemoCode(resampled[i]);
        }
        const void* channels[kChannels];
        for (int c = 0; c < kChannels; ++c)
            channels[c] = codes[static_cast<std::size_t>(c)].data();
        study->getSignal()->appendChannelData(channels, static_cast<int>(length));
        float started[kChannels] = {};
        float stopped[kChannels];
        std::fill(std::begin(stopped), std::end(stopped), static_cast<float>(static_cast<double>(length) / kRate));
        study->getSignal()->setChannelTimes(started, stopped);

        TRawFileBeatList* beats = study->getBeatList();
        online_detection::detectBeats(detected, [&](TBeatList& found) {
            TBeat beat;
            for (int i = 0; i < found.getCount(); ++i)
                if (found.getBeat(i, beat) && beat.getTime() >= lead) {
                    beat.shiftTime(-lead);
                    beat.setIndex(beats->getCount(), study->getSignal());
                    beats->addBeat(beat);
                }
        });

        {
            TResampledSignal<short> presented(study->getSignal(), kRate);
            TECGWaveletTransform<short> transform(&presented);
            TBeatClusterizer clusterizer(&transform, false);
            clusterizer.setClassification(study->getBeatClassification());
            clusterizer.start(study->getBeatList(), study->getSignal(), nullptr);
            clusterizer.classifyAll(true);
            clusterizer.finish();
        }
        TRawFileBeatClassification* classes = study->getBeatClassification();
        for (TBeatClass* c = classes->getFirstClass(); c; c = classes->getNextClass())
            std::printf("class %d: %s, %d beats\n", c->getId(), c->getLabel().c_str(), c->getBeatCount());
        beatsWritten = beats->getCount();
        study->setStatus(PROCESSED_STUDY);
        db.saveStudy(study);
        const int id = study->getId();
        db.closeStudy(study);

        fs::create_directories(folder / "DemoColores");
        for (const char* ext : {"ecg", "beats", "class"})
            fs::copy_file(db.studyFile(id, ext).path(), folder / "DemoColores" / (std::string("demoColores.") + ext),
                          fs::copy_options::overwrite_existing);
    }
    fs::remove_all(scratch);
    std::printf("%s from %.1f s, %.1f s: %d beats written to %s\n", source.name.c_str(), from, seconds, beatsWritten,
                (folder / "DemoColores").string().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 5 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "usage: make-democolores [RECORD [FROM [SECONDS]]] FOLDER\n");
        return 2;
    }
    const std::string record = argc >= 3 ? argv[1] : std::string(ECG_DATA_DIR) + "/mitdb/119";
    const double from = argc >= 4 ? std::atof(argv[2]) : 20.5;
    const double seconds = argc >= 5 ? std::atof(argv[3]) : 30.0;
    try {
        return run(record, from, seconds, argv[argc - 1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-democolores: %s\n", e.what());
        return 1;
    }
}
