#pragma once

// The low-pass of the online detector's flatness test: a window of n samples
// convolved with a 48-tap low-pass (-3 dB at 8.3 Hz at 250 Hz), as long as
// the full convolution and shifted back by 24 samples, so that its last 24
// values are zeros.
namespace flatness {

// Minimum and maximum of the filtered window; each output is its
// extended-precision sum rounded to double.
void filteredRange(const double* w, int n, double& min, double& max);

// Whether max - min of filteredRange, taken in double, is below limit. The
// same answer, decided from double sums and their rounding error bound
// whenever that bound leaves no doubt (stopping as soon as the range is
// known to be wide enough), else from filteredRange itself.
bool rangeBelow(const double* w, int n, double limit);

} // namespace flatness
