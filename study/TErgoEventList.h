#pragma once
#include <cstdint>

#include "study/TErgoEvent.h"

// The events of a study, in order.
class TErgoEventList {
public:
    virtual ~TErgoEventList() = default;

    virtual std::int32_t getCount() const = 0;
    // The event at the index, or null outside the list.
    virtual TErgoEvent* getEvent(std::int32_t index) const = 0;
    // Appends a default event whose index is the current count and returns
    // it for the caller to fill.
    virtual TErgoEvent* addEvent() = 0;
    // Deletes the event; later events move down one place. An index outside
    // the list is ignored.
    virtual void removeEvent(std::int32_t index) = 0;
    // Writes the whole list to where it is kept.
    virtual void save() = 0;
};
