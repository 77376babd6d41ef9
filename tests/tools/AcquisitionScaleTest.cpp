// Samples to millivolts and to the acquisition unit's signed 12-bit codes.
#include "tools/qrseval/AcquisitionScale.h"

#include "platform/TextError.h"

#include <gtest/gtest.h>

namespace {

namespace scale = acquisition_scale;

// Fields as in MIT-BIH: 200 units per millivolt about a baseline of 1024, so the value 1224 reads
// as 1 mV.
wfdb::SignalSpec mitdbSignal() {
    wfdb::SignalSpec s;
    s.fileName = "100.dat";
    s.format = 212;
    s.gain = 200;
    s.baseline = 1024;
    s.adcZero = 1024;
    return s;
}

TEST(AcquisitionScale, StepIsTheRangeOver4096Codes) {
    // 18.18 mV spread over 4096 codes is about 0.00443847 mV per code, which puts 1 mV near code
    // 225.
    EXPECT_EQ(scale::step(), 18.18L / 4096);
}

TEST(AcquisitionScale, MillivoltsAreValueLessBaselineOverGain) {
    const wfdb::SignalSpec s = mitdbSignal();
    // (1224 - 1024) / 200 = 1 mV, and (924 - 1024) / 200 = -0.5 mV.
    EXPECT_EQ(scale::toMillivolts(1224, s), 1.0L);
    EXPECT_EQ(scale::toMillivolts(924, s), -0.5L);
    wfdb::SignalSpec uncalibrated = s;
    uncalibrated.gain = 0;  // read at 200 units per mV
    EXPECT_EQ(scale::toMillivolts(1424, uncalibrated), 2.0L);
}

TEST(AcquisitionScale, CodesAreRoundedToTheNearestAndClamped) {
    const long double step = scale::step();
    struct Case {
        long double mV;
        short code;
    };
    const Case cases[] = {
        {0, 0},
        {1.0L, 225},  // 1 / 0.00443847... = 225.3
        {-1.0L, -225},
        {step * 0.5L, 1},  // halves go away from zero
        {-step * 0.5L, -1},
        {step * 0.49L, 0},
        {step * 2047, 2047},
        {step * -2048, -2048},
        {9.09L, 2047},  // the top of the range is one step beyond the last code
        {-9.09L, -2048},
        {50, 2047},
        {-50, -2048},
    };
    for (const Case& c : cases) {
        // A failing case is reported with its millivolt value.
        SCOPED_TRACE(static_cast<double>(c.mV));
        EXPECT_EQ(scale::toCode(c.mV), c.code);
    }
}

TEST(AcquisitionScale, WholeSignalsConvertSampleBySample) {
    EXPECT_EQ(scale::toCodes({1024, 1224, 824, 0, 2047}, mitdbSignal()),
              (std::vector<short>{0, 225, -225, -1154, 1152}));  // -5.12 mV: -1153.5; 5.115 mV: 1152.4
}

TEST(AcquisitionScale, OnlyMillivoltSignalsConvert) {
    wfdb::SignalSpec s = mitdbSignal();
    s.units = "uV";
    // A signal in microvolts is refused by both the single-sample and the whole-signal conversion.
    EXPECT_THROW(scale::toMillivolts(0, s), TextError);
    EXPECT_THROW(scale::toCodes({0}, s), TextError);
}

}  // namespace
