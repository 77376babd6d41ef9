// The one-line summary ecgrecord prints of the study it kept.
#include <gtest/gtest.h>

#include <string>

#include "platform/MessageCatalogue.h"
#include "tools/ecgrecord/EcgRecorder.h"

// A rate stands beside beats only: no heart rate where no beat was kept,
// whatever rate the unit sent. The line is in the program's language.
TEST(EcgRecordSummary, StatesTheBeatsAndARateOnlyWithBeats)
{
    struct Case {
        int beats;
        long heartRate;
        const char* en;
        const char* es;
    };
    const Case cases[] = {{12, 73, "2.0 s recorded, 12 beats, mean heart rate 73 bpm",
                           "2.0 s grabados, 12 latidos, frecuencia cardíaca media 73 lpm"},
                          {0, 73, "2.0 s recorded, 0 beats, no heart rate measured",
                           "2.0 s grabados, 0 latidos, sin frecuencia cardíaca medida"},
                          {3, 0, "2.0 s recorded, 3 beats, no heart rate measured",
                           "2.0 s grabados, 3 latidos, sin frecuencia cardíaca medida"}};
    for (const std::string language : {"en", "es"}) {
        const ScopedLanguage chosen(language);
        for (const Case& c : cases) {
            ecgrecord::Result r;
            r.seconds = 2.0;
            r.beats = c.beats;
            r.heartRate = c.heartRate;
            EXPECT_EQ(ecgrecord::summary(r), language == "en" ? c.en : c.es);
        }
    }
}
