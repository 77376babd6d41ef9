/*
 * Fills one map with every named result at construction: whole-test values, per-stage arrays and
 * trends, the pacemaker pulses, and four ST results per lead. Lookups go by exact key. Enumeration
 * walks the map through one stored iterator, which getFirstResultName resets and getNextResultName
 * advances.
 */
#include "study/TErgoResultSet.h"

#include "analysis/TTrend.h"
#include "analysis/TValue.h"
#include "analysis/TValueArray.h"

namespace {

constexpr int LEAD_COUNT = 16;

} // namespace

TErgoResultSet::TErgoResultSet()
{
    auto add = [this](const std::string& name, std::unique_ptr<TResult> r) { results.emplace(name, std::move(r)); };
    for (const char* name : {"PREDICTED_MAX_BPM", "PREDICTED_SUBMAX_BPM", "MAX_BPM", "MAX_SYS_BP", "MAX_DIA_BP",
                             "MAX_METS", "MAX_DP", "MAX_VO2"})
        add(name, std::make_unique<TValue>(0, ""));
    for (const char* name : {"BPM_PER_STAGE", "SYS_BP_PER_STAGE", "DIA_BP_PER_STAGE", "METS_PER_STAGE", "DP_PER_STAGE"})
        add(name, std::make_unique<TValueArray>(0, ""));
    for (const char* name : {"BPM_TREND", "SYS_BP_TREND", "DIA_BP_TREND", "METS_TREND", "DP_TREND"})
        add(name, std::make_unique<TTrend>(0, ""));
    add("PACEMAKER_PULSES", std::make_unique<TValueArray>(0, ""));
    // Per-lead keys end in the lead number in parentheses; lead 3, for example, gives
    // "STLEVEL_TREND(3)" and "STSLOPE_PER_STAGE(3)".
    for (int lead = 0; lead < LEAD_COUNT; ++lead) {
        std::string n = "(" + std::to_string(lead) + ")";
        add("STLEVEL_TREND" + n, std::make_unique<TTrend>(0, ""));
        add("STLEVEL_PER_STAGE" + n, std::make_unique<TValueArray>(0, ""));
        add("STSLOPE_TREND" + n, std::make_unique<TTrend>(0, ""));
        add("STSLOPE_PER_STAGE" + n, std::make_unique<TValueArray>(0, ""));
    }
    // Starting at end means a getNextResultName called before any getFirstResultName returns
    // empty.
    position = results.end();
}

TResult* TErgoResultSet::getResult(const std::string& name) const
{
    auto it = results.find(name);
    return it == results.end() ? nullptr : it->second.get();
}

std::optional<std::string> TErgoResultSet::getFirstResultName()
{
    position = results.begin();
    return getNextResultName();
}

std::optional<std::string> TErgoResultSet::getNextResultName()
{
    if (position == results.end())
        return std::nullopt;
    // Returns the current name, then moves on. No member adds or removes entries, so the stored
    // iterator stays valid.
    return (position++)->first;
}
