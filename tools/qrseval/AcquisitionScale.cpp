#include "tools/qrseval/AcquisitionScale.h"

#include "platform/TextError.h"

#include <cmath>

namespace acquisition_scale {

long double step() {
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
    long double c = std::round(millivolts / step());
    if (c < kMinCode) return kMinCode;
    if (c > kMaxCode) return kMaxCode;
    return static_cast<short>(c);
}

std::vector<short> toCodes(const std::vector<int>& samples, const wfdb::SignalSpec& signalSpec) {
    checkUnits(signalSpec);
    std::vector<short> out;
    out.reserve(samples.size());
    const long double gain = signalSpec.effectiveGain();
    for (int v : samples) out.push_back(toCode(((long double)v - signalSpec.baseline) / gain));
    return out;
}

}  // namespace acquisition_scale
