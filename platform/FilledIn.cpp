/*
 * Fills "%s" marks left to right, searching only past the last insertion, so a value's own "%s"
 * stays; surplus values or marks are left as they are.
 */
#include "platform/FilledIn.h"

std::string filledIn(const std::string& text, const std::vector<std::string>& values)
{
    std::string out;
    std::size_t from = 0;
    for (const std::string& value : values) {
        const std::size_t mark = text.find("%s", from);
        if (mark == std::string::npos)
            break;
        out += text.substr(from, mark - from) + value;
        from = mark + 2;
    }
    return out + text.substr(from);
}
