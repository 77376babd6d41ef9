#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

#include "signal/SampleConversion.h"
#include "signal/TBeat.h"
#include "signal/TSignal.h"

// The smoothing rule of the adaptive Gaussian filters, shared by the block
// filter and the stream filter: a bell-shaped weighted mean whose half-width
// follows the local noise (against the QRS power of the lead) and whose
// sharpness follows the local curvature.
class AdaptiveGaussianSmoother {
public:
    // noiseWindow K, the noise low-pass (gain G, feedback a1, a2) and the rate
    // factor that scales the half-width.
    AdaptiveGaussianSmoother(int noiseWindow, double gain, double a1, double a2,
                             long double rateFactor)
        : noiseWindow(noiseWindow), gain(gain), a1(a1), a2(a2), rateFactor(rateFactor)
    {
    }

    void reset() { u1 = u2 = y1 = y2 = 0.0L; }
    // The half-width used for the last sample.
    int getLastHalfWidth() const { return lastHalfWidth; }

    // The output at one sample. x(k) and s(k) give the input and the reference
    // at offset k from the sample; inQrs divides the noise by 36.
    template <typename Input, typename Reference>
    short smooth(Input x, Reference s, bool inQrs, long double qrsPower)
    {
        // 1. Local noise: K + 1 squared differences over K - 1.
        const int half = noiseWindow / 2;
        long double p = 0.0L;
        for (int k = 0; k <= noiseWindow; ++k) {
            const long double d = static_cast<long double>(x(k - half)) - s(k - half);
            p += d * d;
        }
        p /= noiseWindow - 1;
        if (inQrs)
            p /= qrsNoiseDivisor * qrsNoiseDivisor;

        // 2. Second-order low-pass of the noise; the state keeps y unclamped.
        const long double u = p / gain;
        const long double y = u + 2.0L * u1 + u2 + a1 * y1 + a2 * y2;
        u2 = u1;
        u1 = u;
        y2 = y1;
        y1 = y;
        const long double yc = std::max(y, 1.0L);

        // 3. Half-width from the noise against the QRS power.
        const long double Y = std::log(yc / qrsPower);
        const long double Z = 0.25L * Y * Y + 11.5L * Y + 113.0L;
        const int h = Z >= 0.0L ? truncToInt(std::floor(std::pow(Z, 0.63L) * rateFactor)) : 15;
        lastHalfWidth = h;
        if (h <= 0)
            return truncToShortClipped(x(0));

        // 4. Curvature: twice the t^2 coefficient of a + c t^2 fitted over 2h + 1 samples.
        const long double n = 2 * h + 1;
        long double sx = 0.0L, sxp = 0.0L, sp = 0.0L, spp = 0.0L;
        for (int k = -h; k <= h; ++k) {
            const long double v = x(k);
            const long double pk = static_cast<long double>(k) * k;
            sx += v;
            sxp += v * pk;
            sp += pk;
            spp += pk * pk;
        }
        const long double curvature = 2.0L * (n * sxp - sp * sx) / (n * spp - sp * sp);

        // 5.-7. Sharpness, the weights g^(d^2 + 2d - 2) and the weighted mean.
        const long double g =
            std::exp(-std::fabs(curvature) / (4.0L * curvatureFactor * std::sqrt(yc)));
        weights.resize(static_cast<size_t>(h) + 1);
        weights[0] = 1.0L;
        for (int d = 1; d <= h; ++d)
            weights[static_cast<size_t>(d)] =
                d == 1 ? g
                       : weights[static_cast<size_t>(d - 1)] * g *
                             std::pow(g * g, static_cast<long double>(d));
        long double sumW = 0.0L;
        long double sumWX = 0.0L;
        for (int k = -h; k <= h; ++k) {
            const long double w = weights[static_cast<size_t>(k < 0 ? -k : k)];
            sumW += w;
            sumWX += w * x(k);
        }
        if (sumW == 0.0L)
            return 0;
        return truncToShortClipped(sumWX / sumW);
    }

    static constexpr int curvatureFactor = 3;
    static constexpr int qrsNoiseDivisor = 6;

private:
    int noiseWindow;
    long double gain;
    long double a1;
    long double a2;
    long double rateFactor;
    long double u1 = 0.0L, u2 = 0.0L, y1 = 0.0L, y2 = 0.0L;
    std::vector<long double> weights;
    int lastHalfWidth = 0;
};

// Whether sample i (at the given rate, on the beat's time axis) lies in the
// beat's QRS zone in one lead: from Q - 0.05 s (else R - 0.08 s) to S + 0.04 s
// (else R + 0.07 s), or the fused R time +- 0.1 s when either end is
// unknown. A lead value counts when set and positive.
inline bool isInAdaptiveQrsZone(const TBeat& beat, int i, int lead, int rate)
{
    auto counts = [&](int index) {
        return beat.hasLeadValue(lead, index) && beat.getLeadValue(lead, index) > 0.0;
    };
    auto value = [&](int index) {
        return static_cast<long double>(beat.getLeadValue(lead, index));
    };
    long double start = 0.0L;
    long double end = 0.0L;
    if (counts(TBeat::QPoint))
        start = value(TBeat::QPoint) - 0.05;
    else if (counts(TBeat::RPeak))
        start = value(TBeat::RPeak) - 0.08;
    if (counts(TBeat::SPoint))
        end = value(TBeat::SPoint) + 0.04;
    else if (counts(TBeat::RPeak))
        end = value(TBeat::RPeak) + 0.07;
    if (start == 0.0L || end == 0.0L) {
        start = value(TBeat::FusedR) - 0.1;
        end = value(TBeat::FusedR) + 0.1;
    }
    const long double t = static_cast<long double>(i) / rate;
    return start <= t && t <= end;
}
