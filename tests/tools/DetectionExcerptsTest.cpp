// The online detector on excerpts of MIT-BIH records cut in memory from the
// shared data (the records are not copied into the project), each pinning a
// behaviour a clinic relies on: the beats of low-voltage leads, the last
// beats of a recording, and QRS widths that tell ventricular beats from
// normal ones.
#include "signal/TBeatList.h"
#include "tools/qrseval/Ec57.h"
#include "tools/qrseval/OnlineDetection.h"
#include "tools/qrseval/QrsWidths.h"
#include "tools/qrseval/Wfdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

const wfdb::Record& record(const std::string& name) {
    static std::map<std::string, wfdb::Record> records;
    auto it = records.find(name);
    if (it == records.end())
        it = records.emplace(name, wfdb::readRecord(std::string(ECG_DATA_DIR) + "/mitdb/" + name)).first;
    return it->second;
}

// Seconds [from, from + seconds) of a record, its annotations moved with it;
// a negative from counts from the record's end.
wfdb::Record excerpt(const wfdb::Record& whole, double from, double seconds) {
    const long long length = whole.length();
    const long long rate = static_cast<long long>(whole.rate());
    long long first = static_cast<long long>(from * rate);
    if (from < 0) first += length;
    const long long last = std::min(length, first + static_cast<long long>(seconds * rate));
    wfdb::Record part;
    part.name = whole.name;
    part.path = whole.path;
    part.header = whole.header;
    part.header.sampleCount = last - first;
    for (const std::vector<int>& samples : whole.samples)
        part.samples.emplace_back(samples.begin() + first, samples.begin() + last);
    for (wfdb::Annotation a : whole.annotations) {
        if (a.time < first || a.time >= last) continue;
        a.time -= first;
        part.annotations.push_back(a);
    }
    return part;
}

struct Case {
    const char* what;
    const char* record;
    double from;          // seconds; negative: before the record's end
    double seconds;
    long long maxMissed;  // reference beats not detected
    long long maxFalse;   // detected beats that are none
    double narrowBelow;   // median width of the normal beats' widest lead, 0: not judged
    double wideAbove;     // the same for the ventricular beats
};

TEST(DetectionExcerpts, LowVoltageLeadsLastBeatsAndQrsWidths) {
    const Case cases[] = {
        // Low-voltage leads: under the flatness limit meant for flat or
        // disconnected leads, 55 of these 68 beats were once dropped.
        {"low-voltage leads of 205", "205", 1370, 50, 1, 1, 0.11, 0},
        // A resting ECG's 10 s at the end of a recording: the beats still
        // waiting at the end, the last one 0.69 s before it, are kept.
        {"the last 10 s of 101", "101", -10, 10, 0, 0, 0.11, 0},
        // Premature ventricular beats in bigeminy: wide against narrow.
        {"PVCs of 119", "119", 170, 60, 1, 0, 0.11, 0.12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wfdb::Record part = excerpt(record(c.record), c.from, c.seconds);
        qrs_widths::Medians widths;
        const std::vector<ec57::DetectedBeat> beats =
            online_detection::detectBeats(part, [&](TBeatList& list) { widths = qrs_widths::measure(part, list); });
        // Every beat of the excerpt is scored: no learning period.
        ec57::Settings settings = ec57::Settings::forRecord(part.rate(), part.length());
        settings.start = 0;
        const ec57::Tally qrs = ec57::compare(ec57::referenceOf(part.annotations), beats, settings).qrs();
        EXPECT_GT(qrs.tp, 0);
        EXPECT_LE(qrs.fn, c.maxMissed);
        EXPECT_LE(qrs.fp, c.maxFalse);
        if (c.narrowBelow > 0) {
            EXPECT_GT(widths.normalCount, 0);
            EXPECT_GT(widths.normal, 0.06);
            EXPECT_LT(widths.normal, c.narrowBelow);
        }
        if (c.wideAbove > 0) {
            EXPECT_GT(widths.ventricularCount, 5);
            EXPECT_GT(widths.ventricular, c.wideAbove);
        }
    }
}

}  // namespace
