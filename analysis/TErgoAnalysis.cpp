/*
 * Holds the classification and a key-to-result map that the concrete analyses fill; start stores
 * the classification before calling their reset.
 */
#include "analysis/TErgoAnalysis.h"

#include "analysis/TEventList.h"

TErgoAnalysis::~TErgoAnalysis()
{
    results.clear();
}

void TErgoAnalysis::start(TBeatClassification* newClassification)
{
    classification = newClassification;
    reset();
}

TResult* TErgoAnalysis::getResult(const std::string& key) const
{
    const auto it = results.find(key);
    return it == results.end() ? nullptr : it->second;
}

std::vector<std::string> TErgoAnalysis::getResultKeys() const
{
    std::vector<std::string> keys;
    keys.reserve(results.size());
    for (const auto& entry : results)
        keys.push_back(entry.first);
    return keys;
}

void TErgoAnalysis::registerResult(const std::string& key, TResult* result)
{
    // Registering a key again replaces the earlier result under it.
    results[key] = result;
}

void TErgoAnalysis::appendEvent(TEventList& list, double start, double duration, double value)
{
    // Every appended event gets id 0.
    TEvent event(0, list.getCaption());
    event.set(start, duration, value);
    list.addEvent(event);
}
