/*
 * Enforces size limits on text, throwing a translated message that names the item and the limit in
 * whole mebibytes, and reports a regular file's stored size.
 */
#include "study/SizeCheckedText.h"

#include <cstdio>

#include <libintl.h>
#include <sys/stat.h>

#include "platform/TextError.h"
#include "study/FileLimits.h"

std::string sizeCheckedText(std::string text, std::uint64_t limit, std::uint64_t replaced, const char* message,
                            const std::string& named)
{
    if (text.size() <= limit || (text.size() <= replaced && text.size() <= FileLimits::readable(limit)))
        return text;
    char out[1024];
    std::snprintf(out, sizeof out, dgettext("default", message), named.c_str(),
                  std::to_string(limit / FileLimits::mebibyte).c_str());
    throw TextError(out);
}

std::uint64_t storedSize(const FolderFile& file)
{
    struct stat st {};
    // 0 when the status cannot be read or the file is not a regular file.
    return file.status(st) && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}
