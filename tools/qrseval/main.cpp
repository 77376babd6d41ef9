// qrseval [--write DIR] [--classify] [--widths] [--self-check] RECORD...
//
// Runs the beat detector over each WFDB record (RECORD is the record's path
// without extension: RECORD.hea, its signal files and RECORD.atr are read),
// scores the detected beats against the reference annotations by the EC57
// rules and prints one line per record and a "gross" line for all records
// together. --classify adds the VEB and SVEB figures of the beat classes;
// --write DIR writes DIR/<record name>.beats.txt and, from the detector,
// DIR/<record name>.beats (the beat list's packed records). --widths adds the
// median QRS widths of the beats matched to normal and ventricular reference
// beats.
//
// --self-check scores the reference beats against themselves, which tests the
// reading and the scoring end to end without a detector.
#include "tools/qrseval/BeatsFile.h"
#include "tools/qrseval/Ec57.h"
#include "tools/qrseval/OnlineDetection.h"
#include "tools/qrseval/PackedBeats.h"
#include "tools/qrseval/QrsWidths.h"
#include "tools/qrseval/RecordClassification.h"
#include "tools/qrseval/Wfdb.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Options {
    bool classify = false;
    bool widths = false;
    bool write = false;
    std::string writeFolder;
};

// The detector's beats, labelled N, or with --classify labelled with their
// classes after the offline classification of the record. The beat list is
// looked at once the record is through: the widths and the packed file.
std::vector<ec57::DetectedBeat> detectedBeats(const wfdb::Record& record, const Options& options,
                                              std::string& widths) {
    std::vector<ec57::DetectedBeat> classified;
    std::vector<ec57::DetectedBeat> detected =
        online_detection::detectBeats(record, [&](TBeatList& beats) {
            if (options.classify) classified = record_classification::classifyDetectedBeats(record, beats);
            if (options.widths) widths = qrs_widths::line(qrs_widths::measure(record, beats));
            if (options.write) packed_beats::write(options.writeFolder, record.name, beats);
        });
    return options.classify ? classified : detected;
}

std::vector<ec57::DetectedBeat> referenceBeats(const wfdb::Record& record, bool classes) {
    std::vector<ec57::DetectedBeat> beats;
    for (const wfdb::Annotation& a : record.annotations)
        if (char c = ec57::classOf(a.code)) beats.push_back({a.time, classes ? c : 'N'});
    return beats;
}

int usage() {
    std::cerr << "usage: qrseval [--write DIR] [--classify] [--widths] [--self-check] RECORD...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool selfCheck = false;
    std::vector<std::string> records;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--write") {
            if (++k == argc) return usage();
            options.writeFolder = argv[k];
            options.write = true;
        } else if (arg == "--classify") {
            options.classify = true;
        } else if (arg == "--widths") {
            options.widths = true;
        } else if (arg == "--self-check") {
            selfCheck = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else {
            records.push_back(arg);
        }
    }
    if (records.empty()) return usage();

    ec57::Confusion gross;
    for (const std::string& path : records) {
        try {
            const wfdb::Record record = wfdb::readRecord(path);
            std::vector<ec57::DetectedBeat> beats;
            std::string widths;
            if (selfCheck) {
                beats = referenceBeats(record, options.classify);
            } else {
                beats = detectedBeats(record, options, widths);
            }
            const ec57::Confusion c = ec57::compare(ec57::referenceOf(record.annotations), beats,
                                                    ec57::Settings::forRecord(record.rate(), record.length()));
            gross += c;
            std::cout << ec57::qrsLine(record.name, c);
            if (options.classify) std::cout << ' ' << ec57::classLine(c);
            if (options.widths && !selfCheck) std::cout << ' ' << widths;
            std::cout << '\n';
            if (options.write) beats_file::write(options.writeFolder, record.name, beats);
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << "qrseval: " << e.what() << '\n';
            return 1;
        }
    }
    std::cout << ec57::qrsLine("gross", gross);
    if (options.classify) std::cout << ' ' << ec57::classLine(gross);
    std::cout << '\n';
    return 0;
}
