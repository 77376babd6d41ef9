/*
 * Runs VectorPropio, a fixed-length vector of doubles, and the free functions over it. Every
 * result is checked as a plain std::vector<double> through the values helper. The tests cover
 * construction and copying, shape operations, sums, in-place arithmetic and normalization.
 */
#include <gtest/gtest.h>

#include <vector>

#include "signal/VectorPropio.h"

namespace {

VectorPropio vec(std::vector<double> v)
{
    return VectorPropio(v.data(), static_cast<int>(v.size()));
}

// Reads getCount doubles from at(0) onward, which assumes the elements are stored contiguously.
std::vector<double> values(const VectorPropio& v)
{
    return std::vector<double>(v.at(0), v.at(0) + v.getCount());
}

} // namespace

TEST(VectorPropio, ConstructsZeroedAndCopiesByValue)
{
    // A default vector holds ten zeros.
    VectorPropio d;
    EXPECT_EQ(values(d), std::vector<double>(10, 0.0));
    EXPECT_EQ(values(VectorPropio(3)), std::vector<double>(3, 0.0));

    VectorPropio a = vec({1, 2});
    VectorPropio b(a);
    *b.at(0) = 9;
    EXPECT_EQ(values(a), (std::vector<double>{1, 2}));
    VectorPropio c(5);
    c = b;
    *c.at(1) = 8;
    EXPECT_EQ(values(b), (std::vector<double>{9, 2}));
    EXPECT_EQ(values(c), (std::vector<double>{9, 8}));
    // Self-assignment leaves the contents as they were.
    c = c;
    EXPECT_EQ(values(c), (std::vector<double>{9, 8}));
}

TEST(VectorPropio, ShapeOperations)
{
    // Convolving lengths n and m gives n + m - 1 values. A positive shift moves right and
    // zero-fills. Upsampling puts a zero between values, 3 becoming 5. Downsampling keeps even
    // indices. Adding keeps the first vector's length.
    struct Case {
        const char* what;
        VectorPropio got;
        std::vector<double> expected;
    } cases[] = {
        {"convolve", vectorConvolve(vec({1, 2}), vec({1, 1})), {1, 3, 2}},
        {"convolve order", vectorConvolve(vec({1, 0, 0}), vec({1, 2})), {1, 2, 0, 0}},
        {"shift 1", vectorShift(vec({1, 2, 3}), 1), {0, 1, 2}},
        {"shift -1", vectorShift(vec({1, 2, 3}), -1), {2, 3, 0}},
        {"shift 0", vectorShift(vec({1, 2, 3}), 0), {1, 2, 3}},
        {"shift past end", vectorShift(vec({1, 2, 3}), 5), {0, 0, 0}},
        {"upsample", vectorUpsample(vec({1, 2, 3})), {1, 0, 2, 0, 3}},
        {"downsample odd", vectorDownsample(vec({1, 0, 2, 0, 3})), {1, 2, 3}},
        {"downsample even", vectorDownsample(vec({1, 2, 3, 4})), {1, 3}},
        {"reversed", vec({1, 2, 3}).reversed(), {3, 2, 1}},
        {"add", vectorAdd(vec({1, 2}), vec({10, 20, 30})), {11, 22}},
        {"scale", vectorScale(0.5, vec({2, -4})), {1, -2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(values(c.got), c.expected) << c.what;
}

TEST(VectorPropio, SumsAndInPlaceOperations)
{
    VectorPropio v = vec({1, 2, 3, 6});
    EXPECT_EQ(vectorMean(v), 3.0);
    EXPECT_EQ(vectorSumOfSquares(v), 50.0);
    EXPECT_EQ(v.getMax(), 6.0);
    EXPECT_EQ(vec({-3, -1, -2}).getMax(), -1.0);
    // The scalar subtract works in place: the mean 3 is taken from each value.
    vectorSubtract(v, vectorMean(v));
    EXPECT_EQ(values(v), (std::vector<double>{-2, -1, 0, 3}));
    // The argument's fifth value is ignored; v keeps four elements.
    v.add(vec({1, 1, 1, 1, 100}));
    EXPECT_EQ(values(v), (std::vector<double>{-1, 0, 1, 4}));
    v.subtract(vec({1, 1, 1, 1}));
    EXPECT_EQ(values(v), (std::vector<double>{-2, -1, 0, 3}));
}

TEST(VectorPropio, NormalizeScalesToUnitLengthUnlessNearZero)
{
    VectorPropio v = vec({3, 4});
    v.normalize();
    EXPECT_DOUBLE_EQ(*v.at(0), 0.6);
    EXPECT_DOUBLE_EQ(*v.at(1), 0.8);
    VectorPropio z = vec({0, 0});
    z.normalize();
    EXPECT_EQ(values(z), (std::vector<double>{0, 0}));
    // A vector this short is left unchanged, as is an all-zero one.
    VectorPropio tiny = vec({1e-7, 0});
    tiny.normalize();
    EXPECT_EQ(*tiny.at(0), 1e-7);
}
