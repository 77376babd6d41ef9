/*
 * Joins trimmed name parts with single spaces, skipping blank ones.
 */
#include "study/PersonName.h"

namespace {

constexpr std::string_view blanks = " \t\r\n\v\f";

} // namespace

std::string personName(std::initializer_list<std::string_view> parts)
{
    std::string name;
    for (std::string_view part : parts) {
        const std::size_t first = part.find_first_not_of(blanks);
        if (first == std::string_view::npos)
            continue;
        const std::size_t last = part.find_last_not_of(blanks);
        if (!name.empty())
            name += ' ';
        // last is found whenever first is, so last - first + 1 is the trimmed length; blanks
        // inside a part stay.
        name += part.substr(first, last - first + 1);
    }
    return name;
}
