/*
 * Checks, for each rhythm analysis, its fixed list of result keys and the kind, caption and trend
 * bins of each result, and that every analysis run starts again from nothing. analyses() builds a
 * table of AnalysisCase entries, each with a factory and its expected results. Both tests loop
 * over that table and build a fresh analysis per case under SCOPED_TRACE. The first test reads
 * results before and after start() with the fixture's classification. The second runs the
 * fixture's beats through analyze() and compares text snapshots of every result across two runs
 * and after the beat list is emptied. hasShape pairs a dynamic type check with the kind each
 * result reports.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <memory>
#include <string>
#include <vector>

#include "RhythmFixture.h"
#include "analysis/TAbnormalBeatAnalysis.h"
#include "analysis/TArrhythmiaAnalysis.h"
#include "analysis/TBigeminyAnalysis.h"
#include "analysis/TCountGroupTrend.h"
#include "analysis/TPauseAnalysis.h"
#include "analysis/TSumGroupTrend.h"
#include "analysis/TTrigeminyAnalysis.h"

namespace {

// Expected concrete result class; countTrend and sumTrend both report ResultKind::TREND and are
// told apart only by their dynamic type.
enum class Shape { value, event, eventList, countTrend, sumTrend };

// One expected result; binWidth and binCount stay zero for results that are not trends, and the
// tests treat binCount > 0 as the sign that a result is a trend to check.
struct Expected {
    const char* key;
    Shape shape;
    const char* caption;
    double binWidth; // group trends only
    int binCount;
};

struct AnalysisCase {
    const char* name;
    // Each call builds a new analysis, so no case sees state left over from an earlier one.
    std::function<std::unique_ptr<TErgoAnalysis>()> make;
    std::vector<Expected> results; // in byte order of the keys
};

// Seconds per hour: 24 bins of 3600 s span 86400 s, the same day the 1440 one-minute bins of
// EVENTS_PER_MINUTE cover.
const double hour = 3600.0;

std::vector<AnalysisCase> analyses()
{
    // Shared by PVC and PSVC, which both build TAbnormalBeatAnalysis and differ only in the
    // constructor argument, 1 or 3.
    const std::vector<Expected> premature = {
        {"EVENTS_PER_MINUTE", Shape::countTrend, "Cantidad de eventos por minuto", 60.0, 1440},
        {"MAX_RUN", Shape::event, "Taquicardia más larga", 0, 0},
        {"PAIR_COUNT", Shape::value, "Cantidad de pares", 0, 0},
        {"PAIR_COUNT_PER_HOUR", Shape::countTrend, "Cantidad de pares por hora", hour, 24},
        {"PAIR_EVENTS", Shape::eventList, "Eventos de par", 0, 0},
        {"RUN_COUNT", Shape::value, "Cantidad de taquicardias", 0, 0},
        {"RUN_COUNT_PER_HOUR", Shape::countTrend, "Cantidad de taquicardias por hora", hour, 24},
        {"RUN_EVENTS", Shape::eventList, "Eventos de taquicardia", 0, 0},
        {"TOTAL_COUNT", Shape::value, "Cantidad total de latidos", 0, 0},
        {"TOTAL_COUNT_PER_HOUR", Shape::countTrend, "Cantidad total de latidos por hora", hour, 24},
    };
    // Constructor arguments belong to each case: ARRHYTHMIA gets 60 and 120, PAUSE gets 2.0.
    return {
        {"PVC", [] { return std::make_unique<TAbnormalBeatAnalysis>(1); }, premature},
        {"PSVC", [] { return std::make_unique<TAbnormalBeatAnalysis>(3); }, premature},
        {"ARRHYTHMIA",
         [] { return std::make_unique<TArrhythmiaAnalysis>(60, 120); },
         {
             {"BRADY_BEAT_COUNT_PER_HOUR", Shape::sumTrend, "Cantidad de latidos de bradicardia por hora", hour, 24},
             {"BRADY_COUNT_PER_HOUR", Shape::countTrend, "Cantidad de bradicardias por hora", hour, 24},
             {"BRADY_EVENTS", Shape::eventList, "Eventos de bradicardia", 0, 0},
             {"TACHY_BEAT_COUNT_PER_HOUR", Shape::sumTrend, "Cantidad de latidos de taquicardia por hora", hour, 24},
             {"TACHY_COUNT_PER_HOUR", Shape::countTrend, "Cantidad de taquicardias por hora", hour, 24},
             {"TACHY_EVENTS", Shape::eventList, "Eventos de taquicardia", 0, 0},
         }},
        {"BIGEMINY",
         [] { return std::make_unique<TBigeminyAnalysis>(); },
         {
             {"BIGEMINY_COUNT", Shape::value, "Cantidad total de bigeminismos", 0, 0},
             {"BIGEMINY_COUNT_PER_HOUR", Shape::countTrend, "Cantidad total de bigeminismos por hora", hour, 24},
             {"BIGEMINY_EVENTS", Shape::eventList, "Bigeminismos", 0, 0},
         }},
        {"TRIGEMINY",
         [] { return std::make_unique<TTrigeminyAnalysis>(); },
         {
             {"TRIGEMINY_COUNT", Shape::value, "Cantidad total de trigeminismos", 0, 0},
             {"TRIGEMINY_COUNT_PER_HOUR", Shape::countTrend, "Cantidad total de trigeminismos por hora", hour, 24},
             {"TRIGEMINY_EVENTS", Shape::eventList, "Trigeminismos", 0, 0},
         }},
        {"PAUSE",
         [] { return std::make_unique<TPauseAnalysis>(2.0); },
         {
             {"PAUSE_COUNT", Shape::value, "Cantidad total de pausas", 0, 0},
             {"PAUSE_COUNT_PER_HOUR", Shape::countTrend, "Cantidad total de pausas por hora", hour, 24},
             {"PAUSE_EVENTS", Shape::eventList, "Pausas", 0, 0},
         }},
    };
}

// Both checks must hold, so a result of the right class that reports the wrong kind fails, and so
// does the reverse.
bool hasShape(TResult* r, Shape shape)
{
    switch (shape) {
    case Shape::value: return dynamic_cast<TValue*>(r) != nullptr && r->getKind() == ResultKind::VALUE;
    case Shape::event: return dynamic_cast<TEvent*>(r) != nullptr && r->getKind() == ResultKind::EVENT;
    case Shape::eventList: return dynamic_cast<TEventList*>(r) != nullptr && r->getKind() == ResultKind::EVENT_LIST;
    case Shape::countTrend: return dynamic_cast<TCountGroupTrend*>(r) != nullptr && r->getKind() == ResultKind::TREND;
    case Shape::sumTrend: return dynamic_cast<TSumGroupTrend*>(r) != nullptr && r->getKind() == ResultKind::TREND;
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}

} // namespace

class RhythmResultsTest : public RhythmFixture {};

// Reports and the study read the results by these exact keys and texts.
TEST_F(RhythmResultsTest, EachAnalysisNamesItsResultsWithTheirKindsCaptionsAndBins)
{
    for (const AnalysisCase& c : analyses()) {
        SCOPED_TRACE(c.name);
        auto analysis = c.make();
        std::vector<std::string> keys;
        for (const Expected& e : c.results)
            keys.push_back(e.key);
        // Vector equality compares order too, so getResultKeys must return the keys in exactly the
        // listed order.
        EXPECT_EQ(analysis->getResultKeys(), keys);
        EXPECT_EQ(analysis->getResult("NO_SUCH_RESULT"), nullptr);

        // Before the first start the trends are not configured.
        for (const Expected& e : c.results)
            if (e.binCount > 0) {
                // The cast result is dereferenced without a null check, so trend results must
                // already exist before start() and report zero bins.
                EXPECT_EQ(dynamic_cast<TGroupTrend*>(analysis->getResult(e.key))->getCount(), 0) << e.key;
            }

        analysis->start(classification.get());
        for (const Expected& e : c.results) {
            TResult* r = analysis->getResult(e.key);
            ASSERT_NE(r, nullptr) << e.key;
            EXPECT_TRUE(hasShape(r, e.shape)) << e.key;
            EXPECT_EQ(r->getCaption(), e.caption) << e.key;
            // Every result is expected to carry id 0.
            EXPECT_EQ(r->getId(), 0) << e.key;
            if (e.binCount > 0) {
                auto* trend = dynamic_cast<TGroupTrend*>(r);
                // Exact double comparison works because 60.0 and 3600.0 are exact in binary.
                EXPECT_EQ(trend->getBinWidth(), e.binWidth) << e.key;
                EXPECT_EQ(trend->getCount(), e.binCount) << e.key;
            }
        }
    }
}

// Every start recomputes from nothing: the same beats give the same results
// however often they are analysed, and no beats give empty results.
TEST_F(RhythmResultsTest, EveryStartRecomputesFromNothing)
{
    // Pairs and runs of V and S, bigeminy, trigeminy, a tachycardia (N at 130
    // bpm for more than 5 s) and pauses (every V).
    addBeats("N V V N V V V N S S N V N V N V N N V N N V N N N N N N N N N V N", 0.0, 0.8);
    for (auto& b : beats.beats) {
        // Beats with class code 2 get an RR of 2.5 s, above the 2.0 s pause threshold given to
        // TPauseAnalysis, and 40 bpm; all others get 0.8 s and 130 bpm, above the 120 bpm limit.
        b.setValue(TBeat::RR, b.classCode == 2 ? 2.5 : 0.8);
        b.setValue(TBeat::HeartRate, b.classCode == 2 ? 40 : 130);
        b.setLeadValue(0, TBeat::FusedR, b.time + 0.2);
    }
    for (const AnalysisCase& c : analyses()) {
        SCOPED_TRACE(c.name);
        auto analysis = c.make();
        // Renders each result as one line: the key, then its value, its event as
        // timestamp/duration/value, each listed event, and each non-zero trend bin as index:value.
        auto snapshot = [&] {
            std::vector<std::string> lines;
            for (const std::string& key : analysis->getResultKeys()) {
                TResult* r = analysis->getResult(key);
                std::string line = key;
                if (auto* v = dynamic_cast<TValue*>(r))
                    line += " " + std::to_string(v->getValue());
                if (auto* e = dynamic_cast<TEvent*>(r))
                    line += " " + std::to_string(e->timestamp) + "/" + std::to_string(e->duration) + "/" +
                            std::to_string(e->value);
                if (auto* l = dynamic_cast<TEventList*>(r))
                    for (int i = 0; i < l->getCount(); ++i)
                        line += " " + std::to_string(l->getEvent(i).timestamp) + "/" +
                                std::to_string(l->getEvent(i).duration) + "/" + std::to_string(l->getEvent(i).value);
                // TTrend covers both count and sum group trends; zero bins are skipped, so an
                // empty trend is just its key.
                if (auto* t = dynamic_cast<TTrend*>(r))
                    for (int i = 0; i < t->getCount(); ++i)
                        if (t->getY(i) != 0)
                            line += " " + std::to_string(i) + ":" + std::to_string(t->getY(i));
                lines.push_back(line);
            }
            return lines;
        };
        analyze(*analysis);
        const auto first = snapshot();
        analyze(*analysis);
        // A second run on the same beats must match the first; sums carried over between starts
        // would show up, for example, as doubled counts.
        EXPECT_EQ(snapshot(), first);
        // to_string(0.0) gives "0.000000", and no key contains a digit, so a line matches only
        // when some number in it is not zero.
        const std::regex nonZero("[1-9]");
        // Guards against a vacuous comparison: each analysis must find something in these beats.
        EXPECT_TRUE(std::any_of(first.begin(), first.end(),
                                [&](const std::string& line) { return std::regex_search(line, nonZero); }));

        // An empty beat list afterwards leaves every result at zero.
        auto keptBeats = beats.beats;
        beats.beats.clear();
        // With no beats, every value, event and bin must fall back to zero.
        analyze(*analysis);
        for (const std::string& line : snapshot())
            EXPECT_FALSE(std::regex_search(line, nonZero)) << line;
        // The next case in the loop needs the same beats again.
        beats.beats = keptBeats;
    }
}
