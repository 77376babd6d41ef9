/*
 * Declares a fixed-length, zero-filled vector of doubles with in-place members, and free functions
 * that return new vectors.
 */
#pragma once

// A small vector of doubles passed by value: kernels, averaged beats and beat
// templates. Indices are the caller's responsibility: nothing is bounds-checked.
class VectorPropio {
public:
    VectorPropio();
    explicit VectorPropio(int count);
    VectorPropio(const double* values, int count);
    VectorPropio(const VectorPropio& other);
    VectorPropio(VectorPropio&& other) noexcept;
    VectorPropio& operator=(const VectorPropio& other);
    VectorPropio& operator=(VectorPropio&& other) noexcept;
    ~VectorPropio();

    int getCount() const { return n; }
    // The pointer is into the current array: any assignment replaces or swaps that array, so
    // pointers taken before it no longer refer to this vector's elements.
    double* at(int i) { return values + i; }
    const double* at(int i) const { return values + i; }

    void normalize();
    void add(const VectorPropio& other);
    void subtract(const VectorPropio& other);
    VectorPropio reversed() const;
    double getMax() const;

private:
    // Never negative; a vector moved from by construction has n 0 and values null.
    int n;
    double* values;
};

double vectorMean(const VectorPropio& v);
void vectorSubtract(VectorPropio& v, double c);
double vectorSumOfSquares(const VectorPropio& v);
VectorPropio vectorAdd(const VectorPropio& a, const VectorPropio& b);
VectorPropio vectorScale(double x, const VectorPropio& v);
VectorPropio vectorConvolve(const VectorPropio& a, const VectorPropio& b);
VectorPropio vectorShift(const VectorPropio& v, int k);
VectorPropio vectorUpsample(const VectorPropio& v);
VectorPropio vectorDownsample(const VectorPropio& v);
