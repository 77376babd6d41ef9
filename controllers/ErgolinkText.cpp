/*
 * Looks up the library's texts in its own gettext domain and fills "%s" placeholders from an
 * argument list, in order.
 */
#include "controllers/ErgolinkText.h"

#include <libintl.h>

std::string ergolinkText(const char* source)
{
    return dgettext(kErgolinkTextDomain, source);
}

std::string fillText(const std::string& text, std::initializer_list<std::string> arguments)
{
    std::string out;
    auto next = arguments.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' at the end of the text, or before any other character, is copied as it stands:
        // "50%" and "%d" pass unchanged.
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == 's') {
                // Surplus "%s" become nothing once the arguments run out, and surplus arguments
                // are dropped.
                if (next != arguments.end())
                    out += *next++;
                ++i;
                continue;
            }
            if (text[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}
