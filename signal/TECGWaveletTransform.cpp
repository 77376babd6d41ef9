/*
 * Builds four wavelet scales over one source by pairing each fixed kernel below with a convolution
 * filter and a lazily generated signal reading through it. The constructor creates the pairs,
 * getScale hands the signals out, and the destructor deletes both; this object owns them, so a
 * scale pointer must not be used after the transform is destroyed.
 */
#include "signal/TECGWaveletTransform.h"

namespace {

// High-pass g = [-2, 2] with 2^(k-1) - 1 zeros between its taps, convolved
// with the low-pass h = [1, 3, 3, 1] / 8 upsampled for each coarser scale.
// Each kernel is antisymmetric and sums to zero.
const double scale1[] = {-2, 2};
const double scale2[] = {-0.25, -0.75, -0.5, 0.5, 0.75, 0.25};
const double scale3[] = {-0.03125, -0.09375, -0.1875, -0.3125, -0.34375, -0.28125, -0.125,
                         0.125,    0.28125,  0.34375, 0.3125,  0.1875,   0.09375,  0.03125};
const double scale4[] = {
    -0.00390625, -0.01171875, -0.0234375, -0.0390625, -0.05859375, -0.08203125,
    -0.109375,   -0.140625,   -0.16015625, -0.16796875, -0.1640625, -0.1484375,
    -0.12109375, -0.08203125, -0.03125,    0.03125,     0.08203125, 0.12109375,
    0.1484375,   0.1640625,   0.16796875,  0.16015625,  0.140625,   0.109375,
    0.08203125,  0.05859375,  0.0390625,   0.0234375,   0.01171875, 0.00390625};

// Keeps each kernel's length next to its taps.
struct Kernel {
    const double* taps;
    int count;
};

// Each count must equal its array's length (scale2 has 6 taps), since getKernel and the filters
// read exactly count values.
const Kernel kernels[] = {{scale1, 2}, {scale2, 6}, {scale3, 14}, {scale4, 30}};

} // namespace

template <typename T>
const double* TECGWaveletTransform<T>::getKernel(int index, int* taps)
{
    // An out-of-range index yields zero taps and null rather than reading past kernels.
    if (index < 0 || index >= scaleCount) {
        *taps = 0;
        return nullptr;
    }
    *taps = kernels[index].count;
    return kernels[index].taps;
}

template <typename T>
TECGWaveletTransform<T>::TECGWaveletTransform(TSignal* source)
{
    for (int i = 0; i < scaleCount; ++i) {
        const Kernel& k = kernels[i];
        // The delay of half the taps centres each scale on its sample.
        filters[i] = new TConvolutionFilter<T, double>(k.taps, k.count, k.count / 2);
        // The scale reads its source through filters[i], so the filter is made first and must
        // outlive the scale.
        scales[i] = new TGeneratedSignal<T, double>(source, filters[i]);
    }
}

template <typename T>
TECGWaveletTransform<T>::~TECGWaveletTransform()
{
    for (int i = 0; i < scaleCount; ++i) {
        // Each scale goes before the filter it uses.
        delete scales[i];
        delete filters[i];
    }
}

template <typename T>
TSignal* TECGWaveletTransform<T>::getScale(int index)
{
    // Out-of-range indices give null.
    return index >= 0 && index < scaleCount ? scales[index] : nullptr;
}

template <typename T>
TSignal* TECGWaveletTransform<T>::getApproximation()
{
    // No approximation signal is kept: callers always get null.
    return nullptr;
}

template class TECGWaveletTransform<short>;
