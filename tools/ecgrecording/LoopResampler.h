#pragma once
#include <vector>

// Resamples a looped recording from one rate to another with a windowed-sinc
// interpolator whose cut-off lies below both Nyquist frequencies, reading
// across the loop's seam so that the result loops without a click. The output
// has trunc(size * to / from) samples.
std::vector<double> resampleLooped(const std::vector<double>& samples, int fromRate, int toRate);
