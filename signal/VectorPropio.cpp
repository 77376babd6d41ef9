/*
 * A fixed-length vector of doubles owning a heap array that every constructor zero-fills, with
 * deep copies and with moves that hand the array over. Member operations change the vector in
 * place; the free functions build a new one, summing in long double before rounding to double.
 * Element-wise operations walk the first vector's length and read the second at the same indices.
 */
#include "signal/VectorPropio.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace {

double* allocZeroed(int count)
{
    // A negative count stops here in debug builds and otherwise yields an empty array.
    assert(count >= 0);
    return new double[static_cast<size_t>(std::max(0, count))]();
}

} // namespace

// The default length is 10, all zeros.
VectorPropio::VectorPropio() : VectorPropio(10)
{
}

VectorPropio::VectorPropio(int count) : n(std::max(0, count)), values(allocZeroed(count))
{
}

VectorPropio::VectorPropio(const double* source, int count) : VectorPropio(count)
{
    std::copy_n(source, n, values);
}

VectorPropio::VectorPropio(const VectorPropio& other) : VectorPropio(other.values, other.n)
{
}

VectorPropio::VectorPropio(VectorPropio&& other) noexcept
    : n(std::exchange(other.n, 0)), values(std::exchange(other.values, nullptr))
{
}

VectorPropio& VectorPropio::operator=(const VectorPropio& other)
{
    if (this != &other) {
        // The copy is made before the old array is freed, so a failing allocation leaves this
        // vector as it was.
        double* copy = allocZeroed(other.n);
        std::copy_n(other.values, other.n, copy);
        delete[] values;
        values = copy;
        n = other.n;
    }
    return *this;
}

VectorPropio& VectorPropio::operator=(VectorPropio&& other) noexcept
{
    // Swapping hands this vector's old array to other, whose destructor frees it.
    std::swap(n, other.n);
    std::swap(values, other.values);
    return *this;
}

VectorPropio::~VectorPropio()
{
    delete[] values;
}

void VectorPropio::normalize()
{
    const long double norm = std::sqrt(static_cast<long double>(vectorSumOfSquares(*this)));
    // A vector whose norm is below 1e-6, such as all zeros, is left as is; {3, 4} becomes {0.6,
    // 0.8}.
    if (norm < 1e-6L)
        return;
    const long double inverse = 1.0L / norm;
    for (int i = 0; i < n; ++i)
        values[i] = static_cast<double>(values[i] * inverse);
}

void VectorPropio::add(const VectorPropio& other)
{
    for (int i = 0; i < n; ++i)
        values[i] = values[i] + other.values[i];
}

void VectorPropio::subtract(const VectorPropio& other)
{
    for (int i = 0; i < n; ++i)
        values[i] = values[i] - other.values[i];
}

VectorPropio VectorPropio::reversed() const
{
    VectorPropio out(n);
    for (int i = 0; i < n; ++i)
        out.values[i] = values[n - 1 - i];
    return out;
}

double VectorPropio::getMax() const
{
    assert(n > 0 && "getMax of an empty vector");
    double best = values[0];
    for (int i = 1; i < n; ++i)
        if (values[i] > best)
            best = values[i];
    return best;
}

double vectorMean(const VectorPropio& v)
{
    assert(v.getCount() > 0 && "mean of an empty vector");
    long double sum = 0.0L;
    for (int i = 0; i < v.getCount(); ++i)
        sum += *v.at(i);
    return static_cast<double>(sum / v.getCount());
}

void vectorSubtract(VectorPropio& v, double c)
{
    for (int i = 0; i < v.getCount(); ++i)
        *v.at(i) = *v.at(i) - c;
}

double vectorSumOfSquares(const VectorPropio& v)
{
    long double sum = 0.0L;
    for (int i = 0; i < v.getCount(); ++i) {
        const long double x = *v.at(i);
        sum += x * x;
    }
    return static_cast<double>(sum);
}

VectorPropio vectorAdd(const VectorPropio& a, const VectorPropio& b)
{
    VectorPropio out(a.getCount());
    for (int i = 0; i < a.getCount(); ++i)
        *out.at(i) = *a.at(i) + *b.at(i);
    return out;
}

VectorPropio vectorScale(double x, const VectorPropio& v)
{
    VectorPropio out(v.getCount());
    for (int i = 0; i < v.getCount(); ++i)
        *out.at(i) = x * *v.at(i);
    return out;
}

VectorPropio vectorConvolve(const VectorPropio& a, const VectorPropio& b)
{
    const int na = a.getCount();
    const int nb = b.getCount();
    if (na == 0 || nb == 0)
        return VectorPropio(0);
    // Full convolution of length na + nb - 1: {1, 2} with {1, 1} gives {1, 3, 2}.
    VectorPropio out(na + nb - 1);
    for (int i = 0; i < out.getCount(); ++i) {
        long double sum = 0.0L;
        for (int j = 0; j < nb; ++j) {
            const int k = i - j;
            if (k >= 0 && k < na)
                sum += static_cast<long double>(*b.at(j)) * *a.at(k);
        }
        *out.at(i) = static_cast<double>(sum);
    }
    return out;
}

VectorPropio vectorShift(const VectorPropio& v, int k)
{
    const int n = v.getCount();
    VectorPropio out(n);
    for (int i = 0; i < n; ++i) {
        // Positive k moves values right and zero-fills the front: {1, 2, 3} shifted by 1 gives {0,
        // 1, 2}. The long long keeps i - k from overflowing for extreme k.
        const long long source = static_cast<long long>(i) - k;
        if (source >= 0 && source < n)
            *out.at(i) = *v.at(static_cast<int>(source));
    }
    return out;
}

VectorPropio vectorUpsample(const VectorPropio& v)
{
    assert(v.getCount() > 0 && "upsampling an empty vector");
    // Zeros go between the values: {1, 2, 3} becomes {1, 0, 2, 0, 3}.
    VectorPropio out(2 * v.getCount() - 1);
    for (int i = 0; i < v.getCount(); ++i)
        *out.at(2 * i) = *v.at(i);
    return out;
}

VectorPropio vectorDownsample(const VectorPropio& v)
{
    // Keeps the even indices, with the length rounded up: {1, 0, 2, 0, 3} gives {1, 2, 3}, undoing
    // vectorUpsample.
    VectorPropio out((v.getCount() + 1) / 2);
    for (int i = 0; i < out.getCount(); ++i)
        *out.at(i) = *v.at(2 * i);
    return out;
}
