#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "analysis/TResult.h"

// The fixed set of named results of a study's stress test: all 83 exist
// from construction on and are looked up by exact name.
class TErgoResultSet {
public:
    TErgoResultSet();
    TErgoResultSet(const TErgoResultSet&) = delete;
    TErgoResultSet& operator=(const TErgoResultSet&) = delete;

    // The result of that name, or null. Callers cast by getKind().
    TResult* getResult(const std::string& name) const;

    // Names in ascending byte order: the first call (re)starts, each next
    // call advances; empty after the last name. One enumeration at a time.
    std::optional<std::string> getFirstResultName();
    std::optional<std::string> getNextResultName();

private:
    using Results = std::map<std::string, std::unique_ptr<TResult>>;
    Results results;
    Results::const_iterator position;
};
