/*
 * Maps a sampling rate, a filter type and whether the chain is live to kernels of the FIR
 * catalogue by fixed labels. Rates without kernels, unknown types and labels the catalogue lacks
 * give an empty list or null, which the chains read as a stage left out.
 */
#include "signal/ECGKernelChoice.h"

namespace ECGKernelChoice {

namespace {

const Kernel* byLabel(const char* label)
{
    return FirKernelCatalogue::find(label);
}

// 500 Hz has kernels only in the live chain; any rate other than these four has none.
bool hasKernels(int rate, bool live)
{
    return rate == 250 || rate == 800 || rate == 1000 || (live && rate == 500);
}

} // namespace

std::vector<const Kernel*> notch(int rate, const std::string& type, bool live)
{
    if (!hasKernels(rate, live))
        return {};
    if (type == "50hz") {
        switch (rate) {
        case 250: return {byLabel("notch50-250")};
        case 500: return {byLabel("notch50-500")};
        case 800: return {byLabel("notch50-800")};
        case 1000: return {byLabel("notch50-1000")};
        }
    } else if (type == "60hz") {
        switch (rate) {
        case 250: return {byLabel("notch60-250")};
        case 500: return {byLabel("notch60-500")};
        // Offline, the 800 Hz 60 Hz notch is three kernels applied as separate stages; live, it is
        // one.
        case 800:
            if (live)
                return {byLabel("notch60-800")};
            return {byLabel("notch60-800a"), byLabel("notch60-800b"), byLabel("notch60-800c")};
        case 1000: return {byLabel("notch60-1000")};
        }
    }
    return {};
}

const Kernel* lowpass(int rate, const std::string& type, bool live)
{
    if (!hasKernels(rate, live))
        return nullptr;
    switch (rate) {
    // At 250 and 800 Hz one low-pass serves whatever the type; at 500 and 1000 Hz only "25hz" and
    // "40hz" give a kernel.
    case 250: return byLabel("lowpass-250");
    case 800: return byLabel("lowpass-800");
    case 500:
    case 1000: {
        const bool at500 = rate == 500;
        if (type == "25hz")
            return byLabel(at500 ? "lowpass25-500" : "lowpass25-1000");
        if (type == "40hz")
            return byLabel(at500 ? "lowpass40-500" : "lowpass40-1000");
        return nullptr;
    }
    }
    return nullptr;
}

const Kernel* baseline(int rate, bool live)
{
    if (!hasKernels(rate, live))
        return nullptr;
    switch (rate) {
    case 250: return byLabel("baseline-250");
    case 500: return byLabel("baseline-500");
    case 800: return byLabel("baseline-800");
    case 1000: return byLabel("baseline-1000");
    }
    return nullptr;
}

const Kernel* qrsLowpass(int rate)
{
    // Does not depend on the live flag: 500 Hz has no QRS low-pass, and 1000 Hz reuses its 40 Hz
    // low-pass.
    switch (rate) {
    case 250: return byLabel("lowpass-250");
    case 800: return byLabel("lowpass-800");
    case 1000: return byLabel("lowpass40-1000");
    }
    return nullptr;
}

} // namespace ECGKernelChoice
