#include "tools/qrseval/AcquisitionScale.h"

#include "platform/TextError.h"

#include <cmath>

namespace acquisition_scale {

long double step() {
    return (kMaxMillivolts - kMinMillivolts) / (1 << kResolutionBits);
}

namespace {

void checkUnits(const wfdb::SignalSpec& spec) {
    if (spec.units != "mV")
        throw TextError(spec.fileName + ": signal \"" + spec.description + "\" is in " + spec.units +
                        ", not mV");
}

}  // namespace

long double toMillivolts(int value, const wfdb::SignalSpec& spec) {
    checkUnits(spec);
    return ((long double)value - spec.baseline) / spec.effectiveGain();
}

short toCode(long double millivolts) {
    long double c = std::round(millivolts / step());
    if (c < kMinCode) return kMinCode;
    if (c > kMaxCode) return kMaxCode;
    return static_cast<short>(c);
}

std::vector<short> toCodes(const std::vector<int>& samples, const wfdb::SignalSpec& spec) {
    checkUnits(spec);
    std::vector<short> out;
    out.reserve(samples.size());
    const long double gain = spec.effectiveGain();
    for (int v : samples) out.push_back(toCode(((long double)v - spec.baseline) / gain));
    return out;
}

}  // namespace acquisition_scale
