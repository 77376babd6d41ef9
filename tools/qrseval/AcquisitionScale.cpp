/*
 * Converts between WFDB sample values, millivolts and the unit's signed 12-bit codes. toCodes
 * applies toMillivolts and then toCode, through a lookup table when the sample range is small.
 */
#include "tools/qrseval/AcquisitionScale.h"

#include <algorithm>

#include "platform/TextError.h"

#include <cmath>

namespace acquisition_scale {

long double step() {
    // The step is 18.18 / 4096, about 0.004438 mV per code; the long double numerator keeps this
    // from being integer division.
    return (kMaxMillivolts - kMinMillivolts) / (1 << kResolutionBits);
}

namespace {

void checkUnits(const wfdb::SignalSpec& signalSpec) {
    if (signalSpec.units != "mV")
        throw TextError(signalSpec.fileName + ": signal \"" + signalSpec.description + "\" is in " + signalSpec.units +
                        ", not mV");
}

}  // namespace

long double toMillivolts(int value, const wfdb::SignalSpec& signalSpec) {
    checkUnits(signalSpec);
    return ((long double)value - signalSpec.baseline) / signalSpec.effectiveGain();
}

short toCode(long double millivolts) {
    // 1 mV gives 225.3, which rounds to 225; 10 mV gives 2253, which is clamped to 2047.
    long double c = std::round(millivolts / step());
    if (c < kMinCode) return kMinCode;
    if (c > kMaxCode) return kMaxCode;
    return static_cast<short>(c);
}

std::vector<short> toCodes(const std::vector<int>& samples, const wfdb::SignalSpec& signalSpec) {
    // Checked before the empty case returns, so a signal in other units throws even when it has no
    // samples.
    checkUnits(signalSpec);
    std::vector<short> out;
    out.reserve(samples.size());
    const long double gain = signalSpec.effectiveGain();
    auto code = [&](int v) { return toCode(((long double)v - signalSpec.baseline) / gain); };
    if (samples.empty()) return out;
    // A record holds few distinct sample values: each is converted once.
    const auto [lowest, highest] = std::minmax_element(samples.begin(), samples.end());
    const long long range = (long long)*highest - *lowest + 1;
    // Past 2^20 values the table is skipped and each sample is converted directly. Samples from
    // -500 to 1500 give a 2001-entry table indexed by v - lowest.
    if (range > (1 << 20)) {
        for (int v : samples) out.push_back(code(v));
        return out;
    }
    std::vector<short> table(static_cast<size_t>(range));
    for (long long k = 0; k < range; ++k) table[static_cast<size_t>(k)] = code(static_cast<int>(*lowest + k));
    for (int v : samples) out.push_back(table[static_cast<size_t>((long long)v - *lowest)]);
    return out;
}

}  // namespace acquisition_scale
