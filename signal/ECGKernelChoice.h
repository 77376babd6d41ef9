#pragma once
#include <string>
#include <vector>

#include "signal/FirKernelCatalogue.h"

// Which FIR kernels the ECG filter chains use at each sampling rate. An empty
// list or a null kernel leaves the stage out of the chain.
namespace ECGKernelChoice {

using Kernel = FirKernelCatalogue::Kernel;

// The offline chain has no kernels at 500 Hz, and at 800 Hz builds "60hz" as
// three stages; the live chain builds it as one.
std::vector<const Kernel*> notch(int rate, const std::string& type, bool live);
// Any type but "AdaptiveGaussian", which the chains handle themselves.
const Kernel* lowpass(int rate, const std::string& type, bool live);
const Kernel* baseline(int rate, bool live);
// The fixed low-pass of the QRS path.
const Kernel* qrsLowpass(int rate);

} // namespace ECGKernelChoice
