#pragma once
#include <vector>

#include "analysis/TEvent.h"

// Events in order of addition, each a complete event result of its own.
class TEventList : public TResult {
public:
    TEventList(std::int32_t id, const std::string& caption)
        : TResult(id, ResultKind::EVENT_LIST, caption) {}

    void addEvent(const TEvent& event) { events.push_back(event); }
    std::int32_t getCount() const { return static_cast<std::int32_t>(events.size()); }
    // The index must be below the count (std::out_of_range otherwise).
    const TEvent& getEvent(std::int32_t index) const { return events.at(static_cast<std::size_t>(index)); }
    void clear() { events.clear(); }

private:
    std::vector<TEvent> events;
};
