#include "study/LeadWindows.h"

#include <cmath>

#include "signal/TSignal.h"

namespace {

// How far past the signal's end a recorder may stamp a window: the frames
// the unit and the driver still held when the group changed, which reach
// the file a moment later.
constexpr double unwrittenSeconds = 2.0;

} // namespace

LeadWindowLists leadWindowsOf(const TSignal& signal)
{
    LeadWindowLists lists;
    for (int c = 0; c < signal.getChannelCount(); ++c)
        lists.push_back(signal.getChannel(c)->getWindows());
    return lists;
}

std::vector<TLeadWindow> joinedWindows(const std::vector<TLeadWindow>& kept, const std::vector<TLeadWindow>& latest)
{
    if (latest.empty())
        return kept;
    std::vector<TLeadWindow> joined;
    // (A lead that had not recorded then kept the empty window 0 to 0.)
    for (const TLeadWindow& w : kept)
        if (w.start < latest.front().start && w.start != w.stop)
            joined.push_back(w);
    joined.insert(joined.end(), latest.begin(), latest.end());
    return joined;
}

std::vector<TLeadWindow> windowsWithin(const std::vector<TLeadWindow>& windows, double length)
{
    std::vector<TLeadWindow> within;
    for (TLeadWindow w : windows) {
        // An open window records from its start to the signal's end.
        if (!std::isfinite(w.start) || w.start < 0.0f || w.start > length)
            continue;
        if (!w.open() && !(w.stop <= length + unwrittenSeconds))
            continue;
        if (!w.open() && w.stop > length)
            w.stop = static_cast<float>(length);
        if (w.start == w.stop)
            continue;
        within.push_back(w);
    }
    return within;
}
