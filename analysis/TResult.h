#pragma once
#include <cstdint>
#include <string>

// What kind of data a result holds; readers that do not know the concrete
// class (the study file above all) dispatch on it.
enum class ResultKind : std::int32_t {
    VALUE = 0,
    VALUE_ARRAY = 1,
    EVENT = 2,
    EVENT_LIST = 3,
    TREND = 4, // point trends and every group trend
};

// Base of the named results that analyses and the acquisition engine fill.
// Owners keep results on the heap and delete them through this class.
class TResult {
public:
    virtual ~TResult() = default;

    ResultKind getKind() const { return kind; }
    std::int32_t getId() const { return id; }
    const std::string& getCaption() const { return caption; }

protected:
    // Only concrete results exist; each passes its own kind.
    TResult(std::int32_t id, ResultKind kind, const std::string& caption)
        : id(id), kind(kind), caption(caption) {}
    TResult(const TResult&) = default;
    TResult& operator=(const TResult&) = default;

private:
    std::int32_t id;
    ResultKind kind;
    std::string caption;
};
