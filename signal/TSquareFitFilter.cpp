/*
 * Least-squares parabola smoother: the constructor fixes the offsets t = j - half and their sums
 * s2 = Σt² and s4 = Σt⁴ once. filterWindow then solves, for each output sample, for the fitted
 * parabola's centre value from Σx and Σx·t² over the window. filterBlock does nothing.
 */
#include "signal/TSquareFitFilter.h"

#include "signal/SampleConversion.h"

template <typename TIn, typename TOut>
TSquareFitFilter<TIn, TOut>::TSquareFitFilter(int windowLength)
    : length(windowLength), half(windowLength / 2), t(windowLength), t2(windowLength),
      t4(windowLength), s2(0), s4(0), determinant(0)
{
    for (int j = 0; j < length; ++j) {
        const int tj = j - half;
        *t.at(j) = tj;
        *t2.at(j) = tj * tj;
        *t4.at(j) = tj * tj * tj * tj;
        s2 += tj * tj;
        s4 += tj * tj * tj * tj;
    }
    determinant = s2 * s2 - length * s4;
}

template <typename TIn, typename TOut>
void TSquareFitFilter<TIn, TOut>::filterBlock(const TIn*, TOut*, const TIn*, const TIn*, int)
{
}

template <typename TIn, typename TOut>
void TSquareFitFilter<TIn, TOut>::filterWindow(TFilterWindow<TIn>& window, TOut* output)
{
    for (int i = 0; i < window.blockLength; ++i) {
        long double sx = 0.0L;
        long double sxt = 0.0L;
        for (int j = 0; j < length; ++j) {
            const long double x = window.getSample(i + j - half);
            sx += x;
            sxt += x * *t2.at(j);
        }
        // For length 5, t runs -2..2, s2 = 10, s4 = 34 and the determinant is -70; five equal
        // samples v give sx = 5v, sxt = 10v and (100v - 170v) / -70 = v.
        const long double y =
            (sxt * s2 - sx * static_cast<long double>(s4)) / determinant;
        // A fitted centre may overshoot the 16-bit range near clipped input:
        // it is held at the range's ends rather than wrapped.
        output[i] = truncToShortClipped(y);
    }
}

template class TSquareFitFilter<short, short>;
