/*
 * Writes and reads the plain-text form of report views: each writer method appends one value and a
 * space, each reader method takes one value from a classic-locale stream. The reader's ok_ flag
 * turns every read after the first failure into a failure that leaves its target unchanged. Texts
 * are cut by UTF-8 characters with cutUtf8 both when written and when read.
 */
#include "reports/ViewText.h"

#include <limits>
#include <locale>

#include "platform/CNumber.h"

namespace {
constexpr char terminator = static_cast<char>(0xA8);
}

// Counts characters by their lead bytes, skipping continuation bytes (10xxxxxx), and cuts before
// the lead byte of the character past maxChars, so a multi-byte character is never split: "año"
// with maxChars 2 keeps "añ", three bytes.
std::string cutUtf8(const std::string& text, std::size_t maxChars)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == maxChars)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

void ViewTextWriter::integer(long long value)
{
    out_ += std::to_string(value);
    out_ += ' ';
}

void ViewTextWriter::real(double value)
{
    // Twenty significant digits are more than a double needs to read back as the same value.
    out_ += formatCNumber("%.20g", value);
    out_ += ' ';
}

void ViewTextWriter::text(const std::string& value, std::size_t maxChars)
{
    for (char c : cutUtf8(value, maxChars)) {
        if (c == '\\')
            out_ += "\\\\";
        else if (c == terminator)
            out_ += "\\a";
        else
            out_ += c;
    }
    out_ += terminator;
    out_ += ' ';
}

ViewTextReader::ViewTextReader(const std::string& text) : in_(text)
{
    // The classic locale makes >> expect '.' decimals and no digit grouping, whatever locale the
    // program runs in.
    in_.imbue(std::locale::classic());
}

bool ViewTextReader::integer(int& value)
{
    if (!ok_)
        return false;
    long long v = 0;
    // Reading into long long first makes values outside the int range fail rather than wrap.
    if (!(in_ >> v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return ok_ = false;
    value = static_cast<int>(v);
    return true;
}

bool ViewTextReader::real(double& value)
{
    if (!ok_)
        return false;
    double v = 0;
    if (!(in_ >> v))
        return ok_ = false;
    value = v;
    return true;
}

bool ViewTextReader::boolean(bool& value)
{
    int v = 0;
    if (!integer(v))
        return false;
    value = v != 0;
    return true;
}

bool ViewTextReader::sample(std::int16_t& value)
{
    int v = 0;
    if (!integer(v))
        return false;
    // Values outside the int16 range are narrowed by the cast.
    value = static_cast<std::int16_t>(v);
    return true;
}

bool ViewTextReader::text(std::string& value, std::size_t maxChars)
{
    if (!ok_)
        return false;
    // The space that ended the value before the text.
    if (in_.get() == std::char_traits<char>::eof())
        return ok_ = false;
    std::string read;
    for (;;) {
        const int c = in_.get();
        // A text with no terminator fails, and so does a backslash followed by anything but 'a' or
        // another backslash.
        if (c == std::char_traits<char>::eof())
            return ok_ = false;
        if (static_cast<char>(c) == terminator)
            break;
        if (c == '\\') {
            const int d = in_.get();
            if (d == 'a')
                read += terminator;
            else if (d == '\\')
                read += '\\';
            else
                return ok_ = false;
            continue;
        }
        read += static_cast<char>(c);
    }
    value = cutUtf8(read, maxChars);
    return true;
}
