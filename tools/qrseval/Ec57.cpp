/*
 * Scores detected beats against reference annotations. referenceOf reduces the annotations to
 * classed beats and fibrillation intervals. compare pairs reference and detected beats within the
 * window into a 6-by-6 Confusion, where 'O' marks no match. qrs, veb and sveb turn its cells into
 * tallies, which qrsLine and classLine print as percentages.
 */
#include "tools/qrseval/Ec57.h"

#include "platform/TextError.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace ec57 {

namespace {

// Stands for "no further beat" in either list; far from any sample index, and
// small enough that differences with it do not overflow.
constexpr long long kNever = LLONG_MAX / 4;

long long distance(long long a, long long b) { return a > b ? a - b : b - a; }

}  // namespace

char classOf(int code) {
    switch (code) {
        case wfdb::kNormal:
        case wfdb::kLbbb:
        case wfdb::kRbbb:
        case wfdb::kAtrialEscape:
        case wfdb::kNodalEscape:
            return 'N';
        case wfdb::kAtrialPremature:
        case wfdb::kAberrated:
        case wfdb::kNodalPremature:
        case wfdb::kSupraventricularPremature:
            return 'S';
        case wfdb::kPvc:
        case wfdb::kVentricularEscape:
            return 'V';
        case wfdb::kFusion:
            return 'F';
        case wfdb::kPaced:
        case wfdb::kPacedFusion:
        case wfdb::kUnclassifiable:
            return 'Q';
        default:
            return 0;
    }
}

Reference referenceOf(const std::vector<wfdb::Annotation>& annotations) {
    Reference r;
    bool inFibrillation = false;
    long long onset = 0;
    for (const wfdb::Annotation& a : annotations) {
        // Every annotation between a fibrillation onset and its offset is skipped, beats included,
        // and a second onset inside is ignored.
        if (inFibrillation) {
            if (a.code == wfdb::kVfOff) {
                r.ventricularFibrillation.push_back({onset, a.time});
                inFibrillation = false;
            }
            continue;
        }
        if (a.code == wfdb::kVfOn) {
            inFibrillation = true;
            onset = a.time;
        } else if (char c = classOf(a.code)) {
            r.beats.push_back({a.time, c});
        }
    }
    // An onset with no offset extends to kNever, so the rest of the record counts as fibrillation.
    if (inFibrillation) r.ventricularFibrillation.push_back({onset, kNever});
    return r;
}

Settings Settings::forRecord(long double rate, long long length) {
    Settings s;
    // 150 ms and 300 s in samples, rounded: at 360 Hz the window is 54 and the test period starts
    // at sample 108000.
    s.window = (long long)(rate * 0.15L + 0.5L);
    s.start = (long long)(rate * 300.0L + 0.5L);
    s.end = length > 0 ? length : -1;
    return s;
}

int Confusion::index(char c) {
    // strchr finds the terminator when asked for '\0', so 0 is excluded explicitly and reaches the
    // throw.
    const char* p = c ? std::strchr(kClasses, c) : nullptr;
    if (!p) throw TextError(std::string("beat class \"") + c + "\" is not one of N, S, V, F, Q");
    return int(p - kClasses);
}

long long Confusion::at(char ref, char detected) const { return cells_[index(ref)][index(detected)]; }

void Confusion::add(char ref, char detected, long long count) { cells_[index(ref)][index(detected)] += count; }

Confusion& Confusion::operator+=(const Confusion& other) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) cells_[i][j] += other.cells_[i][j];
    return *this;
}

Tally Confusion::qrs() const {
    Tally t;
    // Index 5 is the unmatched side. Matches among the first five classes are true positives, a
    // reference beat matched by nothing is a false negative, and a detection matching nothing is a
    // false positive.
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) t.tp += cells_[i][j];
        t.fn += cells_[i][5];
        t.fp += cells_[5][i];
    }
    return t;
}

Tally Confusion::veb() const {
    Tally t;
    t.tp = at('V', 'V');
    t.fn = at('V', 'N') + at('V', 'S') + at('V', 'F') + at('V', 'Q') + at('V', 'O');
    // Only N, S and unmatched reference rows count as false VEB detections; F and Q beats detected
    // as V do not.
    t.fp = at('N', 'V') + at('S', 'V') + at('O', 'V');
    return t;
}

Tally Confusion::sveb() const {
    Tally t;
    t.tp = at('S', 'S');
    t.fn = at('S', 'N') + at('S', 'V') + at('S', 'F') + at('S', 'Q') + at('S', 'O');
    t.fp = at('N', 'S') + at('V', 'S') + at('F', 'S') + at('O', 'S');
    return t;
}

Confusion compare(const Reference& reference, std::vector<DetectedBeat> detected, const Settings& settings) {
    Confusion c;
    for (const DetectedBeat& d : detected) {
        // A detected beat may not be labelled 'O', which marks no match, nor 0, which strchr would
        // find as the terminator.
        if (d.label == 'O' || !d.label || !std::strchr(Confusion::kClasses, d.label))
            throw TextError(std::string("beat class \"") + d.label + "\" is not one of N, S, V, F, Q");
    }
    std::vector<ReferenceBeat> ref = reference.beats;
    auto bySample = [](const auto& a, const auto& b) { return a.sample < b.sample; };
    // The lists are sorted because matching walks both in sample order; stable sorting keeps beats
    // at equal samples in their given order.
    std::stable_sort(ref.begin(), ref.end(), bySample);
    std::stable_sort(detected.begin(), detected.end(), bySample);

    const long long w = settings.window;
    auto T = [&](std::size_t k) { return k < ref.size() ? ref[k].sample : kNever; };
    auto t = [&](std::size_t k) { return k < detected.size() ? detected[k].sample : kNever; };
    auto inFibrillation = [&](long long x) {
        for (const Interval& v : reference.ventricularFibrillation)
            if (v.begin <= x && x <= v.end) return true;
        return false;
    };
    auto inTestPeriod = [&](long long x) { return settings.end < 0 ? x != kNever : x <= settings.end; };

    std::size_t i = 0;
    while (i < ref.size() && ref[i].sample < settings.start) ++i;
    std::size_t j = 0;
    while (j < detected.size() && detected[j].sample < settings.start) ++j;

    // At the start of the test period.
    if (i < ref.size()) {
        // Pairs the first reference beat in the period with the last detection before the start
        // when that detection is within the window and nearer than the next one. Otherwise, a
        // detection just after the start is skipped when the following detection lies nearer the
        // reference beat.
        if (j > 0 && T(i) - t(j - 1) <= w && T(i) - t(j - 1) < distance(T(i), t(j))) {
            c.add(ref[i].label, detected[j - 1].label);
            ++i;
        } else if (j < detected.size() && t(j) - settings.start <= w &&
                   distance(T(i), t(j + 1)) < distance(T(i), t(j))) {
            ++j;
        }
    }

    // Each pass consumes a beat from at least one list, and T or t past the end is kNever, so the
    // loop ends once neither next beat lies in the period.
    while (inTestPeriod(T(i)) || inTestPeriod(t(j))) {
        const long long R = T(i);
        const long long D = t(j);
        if (D < R) {
            // With w = 54, R = 1000, D = 970 and the next detection at 1010, 30 is not below 10,
            // so 970 is a false positive. 1010 then pairs with R on the next pass if the next
            // reference beat is more than 10 away.
            if (R - D <= w && R - D < distance(R, t(j + 1))) {
                c.add(ref[i++].label, detected[j++].label);
            } else {
                if (!inFibrillation(D)) c.add('O', detected[j].label);
                ++j;
            }
        } else {
            if (D - R <= w && D - R < distance(D, T(i + 1))) {
                c.add(ref[i++].label, detected[j++].label);
            } else {
                // A reference beat with no detection near enough goes to the 'O' column.
                c.add(ref[i++].label, 'O');
            }
        }
    }
    return c;
}

std::string percent(long long numerator, long long denominator) {
    // A zero denominator gives "-" instead of a division; 95 of 100 gives "95.00".
    if (denominator <= 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2Lf", 100.0L * numerator / denominator);
    return buf;
}

std::string qrsLine(const std::string& name, const Confusion& c) {
    const Tally q = c.qrs();
    return name + " ref=" + std::to_string(q.tp + q.fn) + " tp=" + std::to_string(q.tp) +
           " fn=" + std::to_string(q.fn) + " fp=" + std::to_string(q.fp) + " Se=" + percent(q.tp, q.tp + q.fn) +
           " +P=" + percent(q.tp, q.tp + q.fp);
}

std::string classLine(const Confusion& c) {
    const Tally v = c.veb();
    const Tally s = c.sveb();
    return "VEB Se=" + percent(v.tp, v.tp + v.fn) + " +P=" + percent(v.tp, v.tp + v.fp) +
           " SVEB Se=" + percent(s.tp, s.tp + s.fn) + " +P=" + percent(s.tp, s.tp + s.fp);
}

}  // namespace ec57
