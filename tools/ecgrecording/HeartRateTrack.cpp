#include "tools/ecgrecording/HeartRateTrack.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

HeartRateTrack::HeartRateTrack(const std::vector<std::vector<double>>& leads, int sampleRate)
{
    if (leads.empty() || leads[0].size() < 3 || sampleRate <= 0)
        throw std::invalid_argument("heart rate needs at least one lead of three samples");
    const std::size_t n = leads[0].size();
    const auto at = [n](std::size_t i, long offset) {
        return static_cast<std::size_t>((static_cast<long>(i + n) + offset) % static_cast<long>(n));
    };

    // Summed absolute slope of every lead (central difference, looped).
    std::vector<long double> slope(n, 0.0L);
    for (const auto& lead : leads) {
        if (lead.size() != n)
            throw std::invalid_argument("leads of different lengths");
        for (std::size_t i = 0; i < n; ++i)
            slope[i] += std::fabs(static_cast<long double>(lead[at(i, 1)]) - lead[at(i, -1)]);
    }

    // Moving sum over 100 ms, centred, looped: one smooth bump per QRS.
    const long window = std::max(1L, static_cast<long>(sampleRate / 10));
    std::vector<long double> envelope(n, 0.0L);
    long double running = 0.0L;
    for (long k = -window / 2; k < window - window / 2; ++k)
        running += slope[at(0, k)];
    for (std::size_t i = 0; i < n; ++i) {
        envelope[i] = running;
        running += slope[at(i, window - window / 2)] - slope[at(i, -window / 2)];
    }

    // QRS bumps fill about a tenth of the time, so the 99th percentile is a
    // typical bump height; 40 % of it separates bumps from P and T waves.
    std::vector<long double> sorted(envelope);
    const std::size_t rank = n * 99 / 100;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(rank), sorted.end());
    const long double threshold = 0.4L * sorted[rank];

    // One beat per run above the threshold, at the run's middle (the bump of a
    // QRS can be flat-topped, so its highest point is not well placed); a run
    // closer than 250 ms to the previous beat belongs to the same complex.
    const std::size_t refractory = static_cast<std::size_t>(sampleRate) / 4;
    std::size_t start = 0;
    while (start < n && envelope[start] > threshold)
        ++start;  // a run cut by the loop's seam is taken whole at the end
    for (std::size_t k = 0; k < n;) {
        if (envelope[(start + k) % n] <= threshold) {
            ++k;
            continue;
        }
        const std::size_t first = k;
        while (k < n && envelope[(start + k) % n] > threshold)
            ++k;
        beats_.push_back((start + (first + k - 1) / 2) % n);
    }
    std::sort(beats_.begin(), beats_.end());
    std::vector<std::size_t> kept;
    for (std::size_t b : beats_)
        if (kept.empty() || b - kept.back() >= refractory)
            kept.push_back(b);
    if (kept.size() > 1 && kept.front() + n - kept.back() < refractory)
        kept.pop_back();
    beats_ = kept;
    if (beats_.size() < 2)
        throw std::runtime_error("fewer than two beats found: no heart rate");

    // Rate of the interval that ends at the latest beat, held until the next.
    bpm_.assign(n, 0);
    for (std::size_t b = 0; b < beats_.size(); ++b) {
        const std::size_t previous = beats_[(b + beats_.size() - 1) % beats_.size()];
        const std::size_t rr = (beats_[b] + n - previous) % n;
        const int bpm = static_cast<int>(60.0L * sampleRate / rr);
        const std::size_t next = beats_[(b + 1) % beats_.size()];
        for (std::size_t i = beats_[b]; i != next; i = (i + 1) % n)
            bpm_[i] = bpm;
    }
}
