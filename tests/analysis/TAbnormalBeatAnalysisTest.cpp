#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RhythmFixture.h"
#include "analysis/TAbnormalBeatAnalysis.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AbnormalBeatAnalysisTest : public RhythmFixture {
protected:
    TAbnormalBeatAnalysis pvc{1};
};

TEST_F(AbnormalBeatAnalysisTest, APairRunsFromItsFirstBeatToTheBeatThatEndsIt)
{
    addBeats("N V V N"); // times 1, 2, 3, 4
    analyze(pvc);

    EXPECT_EQ(valueOf(pvc, "TOTAL_COUNT"), 2);
    EXPECT_EQ(valueOf(pvc, "PAIR_COUNT"), 1);
    EXPECT_EQ(valueOf(pvc, "RUN_COUNT"), 0);
    EXPECT_THAT(eventsOf(pvc, "PAIR_EVENTS"), ElementsAre(EventIs(2.0, 2.0, 2)));
    EXPECT_THAT(eventsOf(pvc, "RUN_EVENTS"), IsEmpty());
    EXPECT_THAT(eventOf(pvc, "MAX_RUN"), EventIs(0, 0, 0));
    EXPECT_EQ(binsOf(pvc, "TOTAL_COUNT_PER_HOUR"), (std::map<int, double>{{0, 2}}));
    EXPECT_EQ(binsOf(pvc, "PAIR_COUNT_PER_HOUR"), (std::map<int, double>{{0, 1}}));
    EXPECT_THAT(binsOf(pvc, "RUN_COUNT_PER_HOUR"), IsEmpty());
    EXPECT_EQ(binsOf(pvc, "EVENTS_PER_MINUTE"), (std::map<int, double>{{0, 1}}));
}

TEST_F(AbnormalBeatAnalysisTest, TheLongestRunIsTheFirstOfTheGreatestLength)
{
    // Runs of 4 at t=2, of 4 at t=7 and of 5 at t=12; then another of 5.
    addBeats("N VVVV N VVVV N VVVVV N VVVVV N");
    analyze(pvc);

    EXPECT_EQ(valueOf(pvc, "RUN_COUNT"), 4);
    EXPECT_EQ(valueOf(pvc, "PAIR_COUNT"), 0);
    EXPECT_EQ(valueOf(pvc, "TOTAL_COUNT"), 18);
    EXPECT_THAT(eventsOf(pvc, "RUN_EVENTS"),
                ElementsAre(EventIs(2, 4, 4), EventIs(7, 4, 4), EventIs(12, 5, 5), EventIs(18, 5, 5)));
    EXPECT_THAT(eventOf(pvc, "MAX_RUN"), EventIs(12, 5, 5));
    EXPECT_EQ(binsOf(pvc, "RUN_COUNT_PER_HOUR"), (std::map<int, double>{{0, 4}}));
    EXPECT_EQ(binsOf(pvc, "EVENTS_PER_MINUTE"), (std::map<int, double>{{0, 4}}));
}

// Which beats belong to the tracked type, and which beats interrupt a run.
TEST_F(AbnormalBeatAnalysisTest, OnlyClassesOfTheTrackedTypeCountAndOnlyExcludedBeatsAreSkipped)
{
    struct Case {
        const char* beats;
        int basicType;
        double total, pairs, runs, minuteEvents;
    };
    const Case cases[] = {
        {"N V N", 1, 1, 0, 0, 1},
        {"V X V N", 1, 2, 1, 0, 1},         // the excluded beat is never seen
        {"V D V N", 1, 2, 0, 0, 2},         // the default class breaks the pair
        {"V M V L V U V F V S V N", 1, 6, 0, 0, 6}, // unknown, unlabelled, U, F, S break
        {"S S N V V V S S S N", 3, 5, 1, 1, 2},     // supraventricular tracking
        {"N D L M U F", 1, 0, 0, 0, 0},
        {"", 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beats);
        beats.beats.clear();
        addBeats(c.beats);
        TAbnormalBeatAnalysis analysis(c.basicType);
        analyze(analysis);
        EXPECT_EQ(valueOf(analysis, "TOTAL_COUNT"), c.total);
        EXPECT_EQ(valueOf(analysis, "PAIR_COUNT"), c.pairs);
        EXPECT_EQ(valueOf(analysis, "RUN_COUNT"), c.runs);
        EXPECT_EQ(eventsOf(analysis, "PAIR_EVENTS").size(), c.pairs);
        EXPECT_EQ(eventsOf(analysis, "RUN_EVENTS").size(), c.runs);
        const auto minute = binsOf(analysis, "EVENTS_PER_MINUTE");
        EXPECT_EQ(minute.empty() ? 0.0 : minute.at(0), c.minuteEvents);
    }
}

TEST_F(AbnormalBeatAnalysisTest, TrendsBinByHourAndMinuteOverTheFirstDayOnly)
{
    addBeat('V', 30.0);
    addBeat('N', 31.0);
    addBeat('V', 61.0); // a pair starting in minute 1
    addBeat('V', 62.0);
    addBeat('N', 63.0);
    addBeat('V', 3599.0); // a run across the hour: binned by its first beat
    addBeat('V', 3600.0);
    addBeat('V', 3601.0);
    addBeat('N', 3602.0);
    addBeat('V', 90000.0); // 25 h: counted, beyond the trends
    addBeat('N', 90001.0);
    analyze(pvc);

    EXPECT_EQ(valueOf(pvc, "TOTAL_COUNT"), 7);
    EXPECT_EQ(binsOf(pvc, "TOTAL_COUNT_PER_HOUR"), (std::map<int, double>{{0, 4}, {1, 2}}));
    EXPECT_EQ(binsOf(pvc, "PAIR_COUNT_PER_HOUR"), (std::map<int, double>{{0, 1}}));
    EXPECT_EQ(binsOf(pvc, "RUN_COUNT_PER_HOUR"), (std::map<int, double>{{0, 1}}));
    EXPECT_EQ(binsOf(pvc, "EVENTS_PER_MINUTE"), (std::map<int, double>{{0, 1}, {1, 1}, {59, 1}}));
    EXPECT_THAT(eventsOf(pvc, "RUN_EVENTS"), ElementsAre(EventIs(3599, 3, 3)));
}

// A pair or run still open when the beats end is closed as if the next beat
// had been of another type, at the end of the last beat's window.
TEST_F(AbnormalBeatAnalysisTest, WhatIsOpenAtTheEndIsClosedAtTheEndOfTheLastBeat)
{
    struct Case {
        const char* beats;
        std::vector<Event> pairs, runs;
        double minuteEvents;
    };
    // Beats at 1, 2, 3 ... each 0.5 s long.
    const Case cases[] = {
        {"N V V V", {}, {{2, 2.5, 3}}, 1},
        {"N V V", {{2, 1.5, 2}}, {}, 1},
        {"N V", {}, {}, 1},
        {"V V V V", {}, {{1, 3.5, 4}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beats);
        beats.beats.clear();
        addBeats(c.beats);
        analyze(pvc);
        EXPECT_EQ(eventsOf(pvc, "PAIR_EVENTS"), c.pairs);
        EXPECT_EQ(eventsOf(pvc, "RUN_EVENTS"), c.runs);
        EXPECT_EQ(valueOf(pvc, "PAIR_COUNT"), c.pairs.size());
        EXPECT_EQ(valueOf(pvc, "RUN_COUNT"), c.runs.size());
        EXPECT_EQ(binsOf(pvc, "EVENTS_PER_MINUTE").at(0), c.minuteEvents);
        if (!c.runs.empty()) {
            EXPECT_EQ(eventOf(pvc, "MAX_RUN"), c.runs.front());
        }
    }
}
