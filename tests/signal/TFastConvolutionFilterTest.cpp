/*
 * Checks that TFastConvolutionFilter produces exactly the same short blocks as TConvolutionFilter.
 * Each comparison wraps both filters in TGeneratedSignal over one shared five-channel source and
 * walks every block of every channel. The kernels include small hand-written ones, random
 * symmetric and skewed kernels of 21, 62 and 295 taps, every kernel from FirKernelCatalogue, and
 * one of 1103 taps spanning more than four blocks.
 */
#include "signal/TFastConvolutionFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "signal/FirKernelCatalogue.h"
#include "signal/TBufferedSignal.h"
#include "signal/TGeneratedSignal.h"

namespace {

// Every block of every channel of two generated signals over the same
// source must agree sample for sample.
void expectSameBlocks(TSignal* source, const std::vector<double>& kernel, const std::string& name)
{
    const int taps = static_cast<int>(kernel.size());
    // Both filters get the same delay, taps / 2, so their outputs line up index for index.
    TConvolutionFilter<short, short> plain(kernel.data(), taps, taps / 2);
    TFastConvolutionFilter fast(kernel.data(), taps, taps / 2);
    TGeneratedSignal<short, short> a(source, &plain);
    TGeneratedSignal<short, short> b(source, &fast);
    for (int c = 0; c < source->getChannelCount(); ++c) {
        for (int k = 0; k < a.getBlockCount(); ++k) {
            // Both blocks are held through the inner comparison loop and released together after
            // it.
            const short* x = static_cast<const short*>(a.getBlock(c, k));
            const short* y = static_cast<const short*>(b.getBlock(c, k));
            for (int i = 0; i < a.getBlockSize(); ++i)
                ASSERT_EQ(y[i], x[i]) << name << " channel " << c << " block " << k << " i " << i;
            a.releaseBlock(c, k);
            b.releaseBlock(c, k);
        }
    }
}

// Channels that stress the truncation: noise, a flat line, silence with a
// lone spike, full-scale square waves (clipping with gains above 1) and a
// slow ramp through many integers.
std::unique_ptr<TBufferedSignal<short>> stressSignal(int blockSize, int blocks)
{
    const int n = blockSize * blocks;
    // The ring is exactly as long as the data, so no sample is overwritten and every block stays
    // complete.
    auto s = std::make_unique<TBufferedSignal<short>>(blockSize, n, 5, 800);
    std::vector<std::vector<short>> data(5, std::vector<short>(static_cast<size_t>(n)));
    // A fixed seed makes the noise channel the same on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int i = 0; i < n; ++i) {
        const size_t u = static_cast<size_t>(i);
        data[0][u] = static_cast<short>(any(random));
        data[1][u] = 1234;
        data[2][u] = i == n / 2 ? 1000 : 0;
        // Alternates between the two short extremes every 37 samples.
        data[3][u] = (i / 37) % 2 ? 32767 : -32768;
        // A ramp from -2000 up to 1999 that restarts every 4000 samples.
        data[4][u] = static_cast<short>(i % 4000 - 2000);
    }
    const void* pointers[5];
    for (int c = 0; c < 5; ++c)
        pointers[c] = data[static_cast<size_t>(c)].data();
    s->appendChannelData(pointers, n);
    return s;
}

} // namespace

TEST(TFastConvolutionFilter, SameOutputsAsTheExtendedSum)
{
    auto source = stressSignal(512, 6);
    std::mt19937 random(11);
    std::normal_distribution<double> coefficient(0.0, 0.1);
    std::vector<std::pair<std::string, std::vector<double>>> kernels = {
        {"identity", {1.0}},
        {"binomial", {0.25, 0.5, 0.25}},
        {"gain 1.1", {0.3, 0.5, 0.3}},
        {"even moving average", std::vector<double>(12, 1.0 / 12)},
        {"difference", {-1.0, 1.0}},
    };
    for (int taps : {21, 62, 295}) {
        std::vector<double> symmetric(static_cast<size_t>(taps));
        std::vector<double> skewed(static_cast<size_t>(taps));
        // Each draw fills index j and its mirror taps - 1 - j; j stops at the middle, so an odd
        // length sets its centre once and 62 taps pair 0..30 with 61..31.
        for (int j = 0; j <= (taps - 1) / 2; ++j)
            symmetric[static_cast<size_t>(j)] = symmetric[static_cast<size_t>(taps - 1 - j)] =
                coefficient(random);
        for (double& k : skewed)
            k = coefficient(random);
        kernels.push_back({"symmetric " + std::to_string(taps), symmetric});
        kernels.push_back({"skewed " + std::to_string(taps), skewed});
    }
    for (const auto& [name, kernel] : kernels)
        expectSameBlocks(source.get(), kernel, name);
}

TEST(TFastConvolutionFilter, SameOutputsWithEveryChainKernel)
{
    auto source = stressSignal(1024, 4);
    for (const FirKernelCatalogue::Kernel& k : FirKernelCatalogue::kernels())
        expectSameBlocks(source.get(),
                         std::vector<double>(k.coefficients, k.coefficients + k.taps), k.label);
}

TEST(TFastConvolutionFilter, KernelLongerThanABlockReadsZerosBeyondTheNeighbours)
{
    // 1103 taps over 256-sample blocks: most of each sum lies outside the
    // three blocks the window holds.
    auto source = stressSignal(256, 6);
    std::vector<double> kernel(1103, -1.0 / 1103);
    // -1/1103 everywhere plus 1 at index 551 = 1103 / 2, the centre: the input minus a long
    // running mean, so each output depends on samples far outside the neighbouring blocks.
    kernel[551] += 1.0;
    expectSameBlocks(source.get(), kernel, "long");
}
