// The rhythm analyses on real beats of MIT-BIH records whose reference rhythm
// annotations mark episodes of ventricular bigeminy "(B" and trigeminy "(T".
// The beats are detected as the acquisition engine detects them, labelled,
// and the six analyses run over them as a study runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ClassificationFixtures.h"
#include "analysis/TAbnormalBeatAnalysis.h"
#include "analysis/TArrhythmiaAnalysis.h"
#include "analysis/TBigeminyAnalysis.h"
#include "analysis/TErgoAnalyzer.h"
#include "analysis/TEventList.h"
#include "analysis/TPauseAnalysis.h"
#include "analysis/TTrigeminyAnalysis.h"
#include "analysis/TValue.h"
#include "tools/qrseval/Ec57.h"
#include "tools/qrseval/OnlineDetection.h"
#include "tools/qrseval/RecordClassification.h"
#include "tools/qrseval/Wfdb.h"

namespace {

struct Span {
    double start, end;
    double length() const { return end - start; }
};

// The stretches that the reference rhythm annotations give the rhythm: from
// its annotation to the next rhythm annotation.
std::vector<Span> referenceEpisodes(const wfdb::Record& record, const std::string& rhythm)
{
    std::vector<Span> spans;
    bool open = false;
    for (const wfdb::Annotation& a : record.annotations) {
        if (a.code != wfdb::kRhythm)
            continue;
        const double t = static_cast<double>(a.time / record.rate());
        if (open)
            spans.back().end = t;
        open = a.aux == rhythm;
        if (open)
            spans.push_back({t, t});
    }
    if (open)
        spans.back().end = static_cast<double>(record.length() / record.rate());
    return spans;
}

std::vector<Span> spansOf(const TEventList& events)
{
    std::vector<Span> spans;
    for (int i = 0; i < events.getCount(); ++i)
        spans.push_back({events.getEvent(i).timestamp, events.getEvent(i).timestamp + events.getEvent(i).duration});
    return spans;
}

double overlap(const Span& a, const std::vector<Span>& others)
{
    double sum = 0;
    for (const Span& b : others)
        sum += std::max(0.0, std::min(a.end, b.end) - std::max(a.start, b.start));
    return sum;
}

// Episode sensitivity and positive predictivity in the manner of EC57: a
// reference episode is found when a detected one overlaps it, a detected one
// is true when it overlaps a reference one.
struct EpisodeMatch {
    int reference = 0, found = 0, detected = 0, confirmed = 0;
    double referenceSeconds = 0, coveredSeconds = 0, detectedSeconds = 0;
};

EpisodeMatch match(const std::vector<Span>& reference, const std::vector<Span>& detected)
{
    EpisodeMatch m;
    m.reference = static_cast<int>(reference.size());
    m.detected = static_cast<int>(detected.size());
    for (const Span& r : reference) {
        const double o = overlap(r, detected);
        m.found += o > 0;
        m.referenceSeconds += r.length();
        m.coveredSeconds += std::min(o, r.length());
    }
    for (const Span& d : detected) {
        m.confirmed += overlap(d, reference) > 0;
        m.detectedSeconds += d.length();
    }
    return m;
}

int classCodeOf(char letter)
{
    switch (letter) {
    case 'N': return 1;
    case 'V': return 2;
    case 'F': return 3;
    case 'S': return 4;
    default: return 5; // unclassified, or left in the default class: another beat to every analysis
    }
}

// Where the class letters of the detected beats come from.
enum class Labels { classifier, reference };

struct RecordResults {
    int validBeats = 0;
    double ventricular = 0;
    EpisodeMatch bigeminy, trigeminy;
};

// Detects the record's beats, gives every valid beat a class letter (from the
// program's classifier, or from the reference beat annotation within 150 ms
// of its R), puts the beats in classes of those types and runs the six
// analyses over them as a study runs them.
RecordResults analyzeRecord(const std::string& name, Labels labels)
{
    const wfdb::Record record = wfdb::readRecord(std::string(ECG_DATA_DIR) + "/mitdb/" + name);

    TAbnormalBeatAnalysis pvc(1), psvc(3);
    TBigeminyAnalysis bigeminy;
    TTrigeminyAnalysis trigeminy;
    TPauseAnalysis pause(2.0);
    TArrhythmiaAnalysis arrhythmia(60, 120);
    RecordResults results;

    online_detection::detectBeats(record, [&](TBeatList& detected) {
        VectorBeatList beats(detected.getSignal());
        TBeat beat;
        for (int i = 0; i < detected.getCount(); ++i)
            if (detected.getBeat(i, beat))
                beats.addBeat(beat);

        std::vector<char> letters;
        if (labels == Labels::classifier) {
            for (const ec57::DetectedBeat& b : record_classification::classifyDetectedBeats(record, beats))
                letters.push_back(b.label);
        } else {
            const long long window = static_cast<long long>(record.rate() * 0.15L + 0.5L);
            for (const TBeat& b : beats.beats) {
                if (b.classCode == -1)
                    continue;
                const long long at = static_cast<long long>(record.rate() * b.getLeadValue(0, TBeat::FusedR) + 0.5L);
                char letter = 'Q';
                long long best = window + 1;
                for (const wfdb::Annotation& a : record.annotations) {
                    const long long distance = std::llabs(a.time - at);
                    if (ec57::classOf(a.code) != 0 && distance < best) {
                        best = distance;
                        letter = ec57::classOf(a.code);
                    }
                }
                letters.push_back(letter);
            }
        }

        // Classes of the five basic types, holding the valid beats by the
        // type their letter names.
        assignTypeLabels();
        MemoryBeatClassification classification(beats.getSignal(), &beats);
        for (int type = 0; type < 5; ++type)
            classification.createClass(type + 1)->setLabel(type, nullptr);
        size_t next = 0;
        for (TBeat& b : beats.beats) {
            if (b.classCode == -1)
                continue;
            ASSERT_LT(next, letters.size());
            b.classCode = classCodeOf(letters[next++]);
        }
        ASSERT_EQ(next, letters.size());
        results.validBeats = static_cast<int>(next);

        TErgoAnalyzer analyzer;
        for (TErgoAnalysis* a : std::vector<TErgoAnalysis*>{&arrhythmia, &bigeminy, &pause, &psvc, &pvc, &trigeminy})
            analyzer.addAnalysis(a);
        analyzer.analyze(&classification);
    });

    const auto events = [](TErgoAnalysis& a, const char* key) {
        return spansOf(*dynamic_cast<TEventList*>(a.getResult(key)));
    };
    results.ventricular = dynamic_cast<TValue*>(pvc.getResult("TOTAL_COUNT"))->getValue();
    results.bigeminy = match(referenceEpisodes(record, "(B"), events(bigeminy, "BIGEMINY_EVENTS"));
    results.trigeminy = match(referenceEpisodes(record, "(T"), events(trigeminy, "TRIGEMINY_EVENTS"));
    std::printf("%s (%s labels): %d beats, %g ventricular\n", name.c_str(),
                labels == Labels::classifier ? "classifier" : "reference", results.validBeats, results.ventricular);
    for (const auto& [what, m] : {std::pair{"bigeminy", results.bigeminy}, std::pair{"trigeminy", results.trigeminy}})
        std::printf("  %s: reference %d, found %d; detected %d (%.1f s), confirmed %d; %.1f of %.1f s covered\n",
                    what, m.reference, m.found, m.detected, m.detectedSeconds, m.confirmed, m.coveredSeconds,
                    m.referenceSeconds);
    return results;
}

} // namespace

// The analyses on the detector's beats with the cardiologists' beat labels:
// every bigeminy and trigeminy episode of the reference is found and nearly
// all of its time covered. The analyses also report bigeminy in short
// N V N V N stretches that the reference leaves within normal rhythm, so the
// detected episodes outnumber the reference ones.
TEST(RhythmRecord, Record119WithReferenceLabelsHasItsBigeminyAndTrigeminyFound)
{
    const RecordResults r = analyzeRecord("119", Labels::reference);
    EXPECT_NEAR(r.ventricular, 444, 5); // the reference's V beats
    EXPECT_EQ(r.bigeminy.reference, 37);
    EXPECT_EQ(r.bigeminy.found, r.bigeminy.reference);
    EXPECT_GE(r.bigeminy.coveredSeconds, 0.99 * r.bigeminy.referenceSeconds);
    EXPECT_EQ(r.trigeminy.reference, 17);
    EXPECT_EQ(r.trigeminy.found, r.trigeminy.reference);
    EXPECT_GE(r.trigeminy.coveredSeconds, 0.9 * r.trigeminy.referenceSeconds);
}

// The whole chain of the program: detection, the automatic classification and
// the analyses. Record 106 is one whose ventricular class the classifier
// labels; most of its bigeminy time is found and most of what is reported as
// bigeminy lies in the reference's episodes.
TEST(RhythmRecord, Record106WithTheProgramsClassesHasItsBigeminyFound)
{
    const RecordResults r = analyzeRecord("106", Labels::classifier);
    EXPECT_EQ(r.bigeminy.reference, 18);
    EXPECT_GE(r.bigeminy.found, 9);
    EXPECT_GE(r.bigeminy.coveredSeconds, 0.6 * r.bigeminy.referenceSeconds);
    EXPECT_GE(r.bigeminy.confirmed, 0.8 * r.bigeminy.detected);
}
