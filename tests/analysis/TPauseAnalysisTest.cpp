#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RhythmFixture.h"
#include "analysis/TPauseAnalysis.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PauseAnalysisTest : public RhythmFixture {
protected:
    // A beat whose R peak lies 0.2 s into its window; an RR of -1 stays unset.
    void addRR(char letter, double time, double rr)
    {
        TBeat& beat = addBeat(letter, time);
        if (rr != -1)
            beat.setValue(TBeat::RR, rr);
        beat.setLeadValue(0, TBeat::FusedR, time + 0.2);
    }

    TPauseAnalysis pause{2.0};
};

TEST_F(PauseAnalysisTest, APauseIsAnRRStrictlyLongerThanTheThreshold)
{
    addRR('N', 50.0, 2.0);  // at the threshold: no pause
    addRR('N', 99.8, 2.4);  // R peak at 100.0
    addRR('N', 101.0, 1.0);
    addRR('N', 101.9, -1);  // no RR: never a pause
    analyze(pause);

    EXPECT_EQ(valueOf(pause, "PAUSE_COUNT"), 1);
    EXPECT_THAT(eventsOf(pause, "PAUSE_EVENTS"), ElementsAre(EventIs(97.6, 2.4, 2.4)));
    EXPECT_EQ(binsOf(pause, "PAUSE_COUNT_PER_HOUR"), (std::map<int, double>{{0, 1}}));
}

TEST_F(PauseAnalysisTest, EveryLongRRIsAPauseWhateverTheBeatsClass)
{
    addRR('N', 10.0, 2.5);
    addRR('D', 12.5, 2.5);   // the default class counts like any other
    addRR('X', 16.0, 3.5);   // an excluded beat is never seen
    addRR('V', 3605.0, 3.0); // binned by the beat's time: hour 1
    addRR('N', 90000.0, 4.0); // after 24 h: counted and listed only
    analyze(pause);

    EXPECT_EQ(valueOf(pause, "PAUSE_COUNT"), 4);
    EXPECT_THAT(eventsOf(pause, "PAUSE_EVENTS"),
                ElementsAre(EventIs(7.7, 2.5, 2.5), EventIs(10.2, 2.5, 2.5), EventIs(3602.2, 3.0, 3.0),
                            EventIs(89996.2, 4.0, 4.0)));
    EXPECT_EQ(binsOf(pause, "PAUSE_COUNT_PER_HOUR"), (std::map<int, double>{{0, 2}, {1, 1}}));
}

TEST_F(PauseAnalysisTest, ABeatWithoutSignalHasItsPauseEndAtZero)
{
    TBeat beat;
    beat.time = 30.0;
    beat.setValue(TBeat::RR, 2.5);
    beats.addBeat(beat);
    analyze(pause);
    EXPECT_THAT(eventsOf(pause, "PAUSE_EVENTS"), ElementsAre(EventIs(-2.5, 2.5, 2.5)));
    EXPECT_THAT(binsOf(pause, "PAUSE_COUNT_PER_HOUR"), ElementsAre(::testing::Pair(0, 1.0)));
}
