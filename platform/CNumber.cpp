/*
 * Converts numbers between double and text in the C locale, whatever locale the process runs, and
 * checks numbers a person types. One C locale object, made on first use, serves every call.
 * formatCNumber swaps it in for the calling thread around snprintf, and readCNumber passes it to
 * strtod_l. readDecimalText rewrites a comma as a point before reading through readCNumber, and
 * readDecimalInt uses from_chars, which ignores locale.
 */
#include "platform/CNumber.h"

#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

locale_t cLocale()
{
    // A function-local static is made once, even when threads race on the first call.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::string formatCNumber(const char* format, double value)
{
    // uselocale switches only this thread, so other threads keep theirs.
    locale_t previous = uselocale(cLocale());
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, format, value);
    uselocale(previous);
    if (n < 0)
        return std::string();
    if (static_cast<std::size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(n));
    // n excludes the terminator snprintf needs: a 600-character result overflows buffer, so 601
    // bytes are given and the string is cut back to 600.
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    previous = uselocale(cLocale());
    std::snprintf(big.data(), big.size(), format, value);
    uselocale(previous);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

double readCNumber(const std::string& text)
{
    return strtod_l(text.c_str(), nullptr, cLocale());
}

bool readDecimalText(std::string_view text, double& value)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    std::string number(text);
    bool digit = false, separator = false;
    for (std::size_t i = 0; i < number.size(); ++i) {
        char& c = number[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' || c == ',') {
            if (separator)
                return false;
            separator = true;
            // Rewritten so that strtod in the C locale reads "1,75" as 1.75.
            c = '.';
        } else if (!((c == '-' || c == '+') && i == 0)) {
            return false;
        }
    }
    if (!digit)
        return false;
    // Hundreds of digits overflow to infinity: no number a person types.
    const double read = readCNumber(number);
    if (!std::isfinite(read))
        return false;
    value = read;
    return true;
}

bool readDecimalInt(std::string_view text, std::int32_t& value)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    // from_chars takes no '+', so one is dropped unless '-' follows: "+-5" keeps it and fails.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    std::int32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    value = v;
    return true;
}
