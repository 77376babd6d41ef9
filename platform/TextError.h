#pragma once
#include <stdexcept>
#include <string>

// The one exception type of the model, analysis and engine classes: its
// what() is exactly the text the user or the trace log is given.
class TextError : public std::runtime_error {
public:
    explicit TextError(const std::string& text) : std::runtime_error(text) {}
    explicit TextError(const char* text) : std::runtime_error(text) {}
};
