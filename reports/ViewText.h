#pragma once
#include <cstdint>
#include <sstream>
#include <string>

// The stored text of a report view: every value in decimal followed by one
// space; doubles with 20 significant digits; texts ended by the byte 0xA8.
// Inside a text a backslash is written as two and a 0xA8 byte as "\a", so
// that whatever a text holds (lead names and notes in UTF-8 contain 0xA8
// bytes, "¨" among them) reads back exactly as it was written.
class ViewTextWriter {
public:
    void integer(long long value);
    void real(double value);
    void boolean(bool value) { integer(value ? 1 : 0); }
    // At most maxChars characters of the UTF-8 text (cut on a character).
    void text(const std::string& value, std::size_t maxChars);
    const std::string& str() const { return out_; }

private:
    std::string out_;
};

// Reads a stored text in the order it was written. A text that ends early
// makes every later read fail and leave its target as it was.
class ViewTextReader {
public:
    explicit ViewTextReader(const std::string& text);
    bool integer(int& value);
    bool real(double& value);
    bool boolean(bool& value);
    bool sample(std::int16_t& value);
    bool text(std::string& value, std::size_t maxChars);
    bool ok() const { return ok_; }

private:
    std::istringstream in_;
    bool ok_ = true;
};

// The first maxChars characters of a UTF-8 text.
std::string cutUtf8(const std::string& text, std::size_t maxChars);
