#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "RhythmFixture.h"
#include "analysis/TBigeminyAnalysis.h"
#include "analysis/TTrigeminyAnalysis.h"

using ::testing::ElementsAreArray;

namespace {

// An expected episode by beat numbers (from 1, as in b1 ... bn): the start is
// taken at beat `startBeat` (its time less k of its durations), the end is the
// time of beat `endBeat`, or with `endAfterLast` the end of the last beat's
// window.
struct Episode {
    int startBeat;
    int endBeat;
    bool endAfterLast = false;
};

struct PatternCase {
    const char* beats;
    std::vector<Episode> episodes;
    int stateAfterLastBeat;
};

} // namespace

class BeatPatternAnalysisTest : public RhythmFixture {
protected:
    // Beat i (from 1) at time 10 i, lasting 0.3 + 0.01 i, so that every time
    // and duration tells which beat it came from.
    void addNumberedBeats(const char* pattern)
    {
        int i = 1;
        for (const char* p = pattern; *p; ++p) {
            if (*p == ' ')
                continue;
            addBeat(*p, time(i), duration(i));
            ++i;
        }
    }
    static double time(int i) { return 10.0 * i; }
    static double duration(int i) { return 0.3 + 0.01 * i; }

    // Runs the analysis beat by beat, to see the state after the last beat,
    // then finishes it.
    void check(TBeatPatternAnalysis& analysis, const char* prefix, double k, const PatternCase& c)
    {
        SCOPED_TRACE(c.beats);
        beats.beats.clear();
        addNumberedBeats(c.beats);
        const int last = static_cast<int>(beats.beats.size());

        analysis.start(classification.get());
        TBeat beat;
        for (bool read = beats.getFirstBeat(beat); read; read = beats.getNextBeat(beat.getIndex(), beat))
            if (beat.isValid())
                analysis.processBeat(beat);
        EXPECT_EQ(analysis.getState(), c.stateAfterLastBeat);
        analysis.finish();

        std::vector<::testing::Matcher<Event>> expected;
        std::map<int, double> hourly;
        for (const Episode& e : c.episodes) {
            const double start = time(e.startBeat) - k * duration(e.startBeat);
            const double end = e.endAfterLast ? time(last) + duration(last) : time(e.endBeat);
            expected.push_back(EventIs(start, end - start, 0));
            hourly[static_cast<int>(start / 3600)] += 1;
        }
        const std::string key = prefix;
        EXPECT_THAT(eventsOf(analysis, key + "_EVENTS"), ElementsAreArray(expected));
        EXPECT_EQ(valueOf(analysis, key + "_COUNT"), c.episodes.size());
        EXPECT_EQ(binsOf(analysis, key + "_COUNT_PER_HOUR"), hourly);
    }
};

TEST_F(BeatPatternAnalysisTest, BigeminyIsRecordedWhenAnEstablishedPatternBreaks)
{
    const PatternCase cases[] = {
        {"N V N V N N", {{2, 6}}, 1},
        {"N V N V N V V", {{2, 6}}, 0},
        {"N V N V D", {}, 0},
        {"N N N V N V N S", {{4, 8}}, 0},
        {"N V N X V N S", {{2, 7}}, 0}, // the excluded beat is not seen
        {"N V N V N V N V N V N F", {{2, 12}}, 0},
        // The breaking N starts the next pattern.
        {"N V N V N N V N V N U", {{2, 6}, {7, 11}}, 0},
        {"N V N V L", {}, 0},
        {"V N V N V N M", {{3, 7}}, 0},
    };
    for (const PatternCase& c : cases) {
        TBigeminyAnalysis bigeminy;
        check(bigeminy, "BIGEMINY", 1.0, c);
    }
}

TEST_F(BeatPatternAnalysisTest, TrigeminyIsRecordedWhenAnEstablishedPatternBreaks)
{
    const PatternCase cases[] = {
        {"N N V N N V N S", {{3, 8}}, 0},
        {"N N V N N V N N N", {{3, 8}}, 2},
        {"N N V N N V D", {}, 0},
        {"N N V N N V N N V V", {{3, 8}}, 0},
        {"N N N N V N N V N N V N N V N F", {{5, 16}}, 0},
        {"N N V N X N V N S", {{3, 9}}, 0},
    };
    for (const PatternCase& c : cases) {
        TTrigeminyAnalysis trigeminy;
        check(trigeminy, "TRIGEMINY", 2.0, c);
    }
}

// A pattern still established when the beats end is recorded as if the next
// beat had broken it: where the end was already taken it stays, otherwise the
// end is the end of the last beat's window.
TEST_F(BeatPatternAnalysisTest, AnEstablishedPatternAtTheEndIsRecorded)
{
    const PatternCase bigeminyCases[] = {
        {"N V N V N", {{2, 0, true}}, 5},
        {"N V N V N V", {{2, 6}}, 6},
        {"N V N V", {}, 4},
    };
    for (const PatternCase& c : bigeminyCases) {
        TBigeminyAnalysis bigeminy;
        check(bigeminy, "BIGEMINY", 1.0, c);
    }
    const PatternCase trigeminyCases[] = {
        {"N N V N N V N", {{3, 0, true}}, 7},
        {"N N V N N V N N", {{3, 8}}, 8},
        {"N N V N N V N N V", {{3, 8}}, 9},
        {"N N V N N V", {}, 6},
    };
    for (const PatternCase& c : trigeminyCases) {
        TTrigeminyAnalysis trigeminy;
        check(trigeminy, "TRIGEMINY", 2.0, c);
    }
}

TEST_F(BeatPatternAnalysisTest, EpisodesAreBinnedByTheirStart)
{
    TBigeminyAnalysis bigeminy;
    // Starts at 3590 - 0.5 (hour 0) and ends in hour 1; a second starts at
    // 25 h, past the trend.
    for (const auto& [letter, t] : std::vector<std::pair<char, double>>{
             {'N', 3580}, {'V', 3590}, {'N', 3600}, {'V', 3610}, {'N', 3620}, {'D', 3630},
             {'N', 90000}, {'V', 90010}, {'N', 90020}, {'V', 90030}, {'N', 90040}, {'D', 90050}})
        addBeat(letter, t);
    analyze(bigeminy);
    EXPECT_EQ(valueOf(bigeminy, "BIGEMINY_COUNT"), 2);
    EXPECT_EQ(binsOf(bigeminy, "BIGEMINY_COUNT_PER_HOUR"), (std::map<int, double>{{0, 1}}));
    EXPECT_THAT(eventsOf(bigeminy, "BIGEMINY_EVENTS"),
                ::testing::ElementsAre(EventIs(3589.5, 40.5, 0), EventIs(90009.5, 40.5, 0)));
}
