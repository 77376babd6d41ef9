// The one-line summary ecgrecord prints of the study it kept.
#include <gtest/gtest.h>

#include "tools/ecgrecord/EcgRecorder.h"

// A rate stands beside beats only: no heart rate where no beat was kept,
// whatever rate the unit sent.
TEST(EcgRecordSummary, StatesTheBeatsAndARateOnlyWithBeats)
{
    struct Case {
        int beats;
        long heartRate;
        const char* line;
    };
    const Case cases[] = {{12, 73, "2.0 s recorded, 12 beats, mean heart rate 73 bpm"},
                          {0, 73, "2.0 s recorded, 0 beats, no heart rate measured"},
                          {3, 0, "2.0 s recorded, 3 beats, no heart rate measured"}};
    for (const Case& c : cases) {
        ecgrecord::Result r;
        r.seconds = 2.0;
        r.beats = c.beats;
        r.heartRate = c.heartRate;
        EXPECT_EQ(ecgrecord::summary(r), c.line);
    }
}
