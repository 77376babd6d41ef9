#pragma once
// Conversion of WFDB samples to physical values and to the codes of the
// acquisition unit: 12 bits over -9.09 to +9.09 mV. The codes are signed and
// centred on 0 (-2048..2047), the form the processing chain works with; the
// unit's wire code c (0..4095) stands for c - 2048.
#include "tools/qrseval/Wfdb.h"

#include <vector>

namespace acquisition_scale {

constexpr long double kMinMillivolts = -9.09L;
constexpr long double kMaxMillivolts = 9.09L;
constexpr int kResolutionBits = 12;
constexpr int kMinCode = -2048;
constexpr int kMaxCode = 2047;

// Millivolts per code: 18.18 / 4096.
long double step();

// (value - baseline) / gain; throws TextError when the signal's units are not mV.
long double toMillivolts(int value, const wfdb::SignalSpec& signalSpec);

// The nearest code (halves away from zero), clamped to -2048..2047. Rounding
// rather than truncating keeps the quantisation error centred on zero, as a
// converter's would be.
short toCode(long double millivolts);

// A whole signal, sample by sample.
std::vector<short> toCodes(const std::vector<int>& samples, const wfdb::SignalSpec& signalSpec);

}  // namespace acquisition_scale
