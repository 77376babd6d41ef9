#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "RhythmFixture.h"
#include "analysis/TArrhythmiaAnalysis.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ArrhythmiaAnalysisTest : public RhythmFixture {
protected:
    // Beats of the default class (the class plays no part) at the given
    // times and heart rates; a rate of -1 leaves it unset.
    void addRates(const std::vector<std::pair<double, double>>& beatsAndRates)
    {
        for (const auto& [time, rate] : beatsAndRates) {
            TBeat& beat = addBeat('D', time);
            if (rate != -1)
                beat.setValue(TBeat::HeartRate, rate);
        }
    }

    TArrhythmiaAnalysis arrhythmia{60, 120};
};

TEST_F(ArrhythmiaAnalysisTest, ABradycardiaEndsAtTheBeatThatLeavesIt)
{
    addRates({{0, 50}, {1.2, 50}, {2.4, 50}, {3.6, 50}, {4.8, 50}, {6.0, 70}});
    analyze(arrhythmia);

    EXPECT_THAT(eventsOf(arrhythmia, "BRADY_EVENTS"), ElementsAre(EventIs(0, 6.0, 5)));
    EXPECT_EQ(binsOf(arrhythmia, "BRADY_COUNT_PER_HOUR"), (std::map<int, double>{{0, 1}}));
    EXPECT_EQ(binsOf(arrhythmia, "BRADY_BEAT_COUNT_PER_HOUR"), (std::map<int, double>{{0, 5}}));
    EXPECT_THAT(eventsOf(arrhythmia, "TACHY_EVENTS"), IsEmpty());
    EXPECT_THAT(binsOf(arrhythmia, "TACHY_COUNT_PER_HOUR"), IsEmpty());
}

TEST_F(ArrhythmiaAnalysisTest, AnEpisodeNeedsFiveSeconds)
{
    struct Case {
        double first, closing;
        std::vector<Event> expected;
    };
    const Case cases[] = {
        {0.0, 4.9, {}},
        {0.0, 5.0, {{0.0, 5.0, 4}}},
        // 5.1 - 0.1 falls a hair short of 5 in binary: still five seconds.
        {0.1, 5.1, {{0.1, 5.0, 4}}},
        {1000.1, 1005.1, {{1000.1, 5.0, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closing);
        beats.beats.clear();
        addRates({{c.first, 130}, {c.first + 1.2, 130}, {c.first + 2.4, 130}, {c.first + 3.6, 130}, {c.closing, 100}});
        analyze(arrhythmia);
        const auto events = eventsOf(arrhythmia, "TACHY_EVENTS");
        ASSERT_EQ(events.size(), c.expected.size());
        if (!events.empty()) {
            EXPECT_THAT(events.front(), EventIs(std::get<0>(c.expected[0]), std::get<1>(c.expected[0]),
                                                std::get<2>(c.expected[0])));
        }
    }
}

TEST_F(ArrhythmiaAnalysisTest, RatesAtTheLimitsOrWithoutAValueAreNeitherKind)
{
    struct Case {
        const char* name;
        double rate;
    };
    const Case interruptions[] = {{"60 bpm", 60}, {"120 bpm", 120}, {"unset", -1}, {"zero", 0}};
    for (const Case& c : interruptions) {
        SCOPED_TRACE(c.name);
        beats.beats.clear();
        // 50 bpm for 6 s, the interrupting beat, then 130 bpm for 6 s; the
        // interrupting beat closes the bradycardia and opens nothing.
        addRates({{0, 50}, {2, 50}, {4, 50}, {6, c.rate}, {8, 130}, {10, 130}, {12, 130}, {14, 130}, {16, 90}});
        // A stretch at the limit alone opens nothing.
        addRates({{20, c.rate}, {22, c.rate}, {24, c.rate}, {26, c.rate}, {28, 90}});
        analyze(arrhythmia);
        EXPECT_THAT(eventsOf(arrhythmia, "BRADY_EVENTS"), ElementsAre(EventIs(0, 6, 3)));
        EXPECT_THAT(eventsOf(arrhythmia, "TACHY_EVENTS"), ElementsAre(EventIs(8, 8, 4)));
    }
}

TEST_F(ArrhythmiaAnalysisTest, TheBeatThatEndsOneKindStartsTheOther)
{
    addRates({{0, 50}, {1.5, 50}, {3, 50}, {4.5, 50}, {6, 130}, {6.5, 130}, {7, 130}, {7.5, 130}, {8, 130},
              {8.5, 130}, {9, 130}, {9.5, 130}, {10, 130}, {10.5, 130}, {11, 130}, {11.5, 130}, {12, 40}, {13, 80}});
    analyze(arrhythmia);

    EXPECT_THAT(eventsOf(arrhythmia, "BRADY_EVENTS"), ElementsAre(EventIs(0, 6, 4)));
    EXPECT_THAT(eventsOf(arrhythmia, "TACHY_EVENTS"), ElementsAre(EventIs(6, 6, 12)));
    EXPECT_EQ(binsOf(arrhythmia, "TACHY_BEAT_COUNT_PER_HOUR"), (std::map<int, double>{{0, 12}}));
}

TEST_F(ArrhythmiaAnalysisTest, EpisodesAreBinnedByTheirEndAndListedBeyondTheFirstDay)
{
    addRates({{3597, 130}, {3599, 130}, {3601, 130}, {3603, 80}}); // ends in hour 1
    addRates({{86396, 40}, {86398, 40}, {86400, 40}, {86402, 80}}); // ends after 24 h
    analyze(arrhythmia);

    EXPECT_THAT(eventsOf(arrhythmia, "TACHY_EVENTS"), ElementsAre(EventIs(3597, 6, 3)));
    EXPECT_EQ(binsOf(arrhythmia, "TACHY_COUNT_PER_HOUR"), (std::map<int, double>{{1, 1}}));
    EXPECT_EQ(binsOf(arrhythmia, "TACHY_BEAT_COUNT_PER_HOUR"), (std::map<int, double>{{1, 3}}));
    EXPECT_THAT(eventsOf(arrhythmia, "BRADY_EVENTS"), ElementsAre(EventIs(86396, 6, 3)));
    EXPECT_THAT(binsOf(arrhythmia, "BRADY_COUNT_PER_HOUR"), IsEmpty());
    EXPECT_THAT(binsOf(arrhythmia, "BRADY_BEAT_COUNT_PER_HOUR"), IsEmpty());
}

// An episode still open when the beats end is recorded when it lasted five
// seconds up to the end of the last beat's window (each beat here 0.5 s).
TEST_F(ArrhythmiaAnalysisTest, AnEpisodeOpenAtTheEndIsJudgedAtTheEndOfTheLastBeat)
{
    addRates({{0, 90}, {1, 50}, {3, 50}, {5, 50}, {7, 50}, {9, 50}, {11, 50}});
    analyze(arrhythmia);
    EXPECT_THAT(eventsOf(arrhythmia, "BRADY_EVENTS"), ElementsAre(EventIs(1, 10.5, 6)));
    EXPECT_EQ(binsOf(arrhythmia, "BRADY_COUNT_PER_HOUR"), (std::map<int, double>{{0, 1}}));

    beats.beats.clear();
    addRates({{0, 90}, {1, 130}, {2, 130}, {3, 130}, {4, 130}, {5, 130}}); // 4.5 s
    analyze(arrhythmia);
    EXPECT_THAT(eventsOf(arrhythmia, "TACHY_EVENTS"), IsEmpty());

    addRates({{5.5, 130}}); // now reaching 5.0 s
    analyze(arrhythmia);
    EXPECT_THAT(eventsOf(arrhythmia, "TACHY_EVENTS"), ElementsAre(EventIs(1, 5.0, 6)));
}

TEST_F(ArrhythmiaAnalysisTest, WithCrossedLimitsAnEpisodeOpensAsTachycardiaAndKeepsItsOwnTest)
{
    TArrhythmiaAnalysis crossed(100, 80); // 90 bpm is both
    addRates({{0, 90}, {2, 90}, {4, 90}, {6, 70}, {8, 70}, {10, 70}, {12, 90}});
    analyze(crossed);
    EXPECT_THAT(eventsOf(crossed, "TACHY_EVENTS"), ElementsAre(EventIs(0, 6, 3)));
    // The 70 bpm beat that closed it opened a bradycardia, which 90 bpm
    // continues.
    EXPECT_THAT(eventsOf(crossed, "BRADY_EVENTS"), ElementsAre(EventIs(6, 6.5, 4)));
}
