/*
 * Pairs each valid detected beat with the nearest reference beat within 150 ms. For beats paired
 * with an N or V reference beat it keeps the widest delineated QRS width, then reduces each of the
 * two groups to its median for a one-line report.
 */
#include "tools/qrseval/QrsWidths.h"

#include "signal/TBeat.h"
#include "signal/TBeatList.h"
#include "signal/TSignal.h"
#include "tools/qrseval/Ec57.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qrs_widths {

namespace {

// Takes its copy by value, so sorting leaves the caller's vector alone; with an even count it
// averages the middle two, e.g. 0.08, 0.09, 0.10, 0.12 gives 0.095.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string part(const char* name, double width, long long count) {
    char text[64];
    // A class with no widths prints "-" instead of the zero that measure stores.
    if (count == 0)
        std::snprintf(text, sizeof text, "%s width=-", name);
    else
        std::snprintf(text, sizeof text, "%s width=%.3f (n=%lld)", name, width, count);
    return text;
}

}  // namespace

Medians measure(const wfdb::Record& record, TBeatList& beats) {
    std::vector<ec57::ReferenceBeat> reference;
    for (const wfdb::Annotation& a : record.annotations)
        if (char c = ec57::classOf(a.code)) reference.push_back({a.time, c});
    // The lower_bound search below needs the references sorted by sample.
    std::sort(reference.begin(), reference.end(),
              [](const ec57::ReferenceBeat& a, const ec57::ReferenceBeat& b) { return a.sample < b.sample; });
    const long double rate = record.rate();
    // The 150 ms window is rounded to samples: 360 Hz gives 54 + 0.5, which truncates to 54.
    const long long window = static_cast<long long>(rate * 0.15L + 0.5L);

    std::vector<double> normal, ventricular;
    TBeat beat;
    for (int i = 0; i < beats.getCount(); ++i) {
        if (!beats.getBeat(i, beat) || !beat.isValid()) continue;
        const long long at = static_cast<long long>(rate * beat.getLeadValue(0, TBeat::FusedR) + 0.5L);
        auto next = std::lower_bound(reference.begin(), reference.end(), at,
                                     [](const ec57::ReferenceBeat& r, long long s) { return r.sample < s; });
        const ec57::ReferenceBeat* nearest = nullptr;
        // Starting one past the window means a reference farther away than the window never counts
        // as a match.
        long long distance = window + 1;
        if (next != reference.end() && next->sample - at < distance) {
            nearest = &*next;
            distance = next->sample - at;
        }
        // The previous reference wins only when strictly closer: a beat at 1000 between references
        // at 970 and 1030 keeps 1030. One reference beat may be nearest to several detections, and
        // each of them is counted.
        if (next != reference.begin() && at - std::prev(next)->sample < distance) nearest = &*std::prev(next);
        // Beats matched to S, F or Q references contribute no width.
        if (!nearest || (nearest->label != 'N' && nearest->label != 'V')) continue;

        double widest = 0.0;
        const int leads = beat.getSignal() ? beat.getSignal()->getChannelCount() : 0;
        for (int lead = 0; lead < leads && lead < TBeat::MaxLeads; ++lead)
            if (beat.getLeadValue(lead, TBeat::QRSPolarity) != 0.0 && beat.hasLeadValue(lead, TBeat::QRSWidth))
                widest = std::max(widest, beat.getLeadValue(lead, TBeat::QRSWidth));
        // Beats where no lead gives a positive width are left out of both medians.
        if (widest <= 0.0) continue;
        (nearest->label == 'N' ? normal : ventricular).push_back(widest);
    }
    Medians m;
    m.normal = median(normal);
    m.normalCount = static_cast<long long>(normal.size());
    m.ventricular = median(ventricular);
    m.ventricularCount = static_cast<long long>(ventricular.size());
    return m;
}

std::string line(const Medians& medians) {
    return part("N", medians.normal, medians.normalCount) + ' ' +
           part("V", medians.ventricular, medians.ventricularCount);
}

}  // namespace qrs_widths
