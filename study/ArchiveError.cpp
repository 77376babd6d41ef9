/*
 * Archive errors carry two texts. The developer text, the detail joined to the cause's English, is
 * handed to StorageError. The user text is built on request by translating the message and filling
 * in its values plus the cause. zipCause turns libzip errors into causes: system errors go to
 * systemCause, known libzip codes get the program's own phrases, and memory and missing-entry
 * errors become errno numbers so that they are described as system errors.
 */
#include "study/ArchiveError.h"

#include <cerrno>
#include <utility>

#include "platform/FilledIn.h"
#include "platform/MessageCatalogue.h"

namespace {

std::string translated(const char* text)
{
    return MessageCatalogue::instance().translate("default", text);
}

// Empty English gives the detail alone and an empty detail gives the English alone; otherwise the
// result is "detail: English".
std::string developersText(const std::string& detail, const ArchiveError::Cause& cause)
{
    if (cause.english.empty())
        return detail;
    return detail.empty() ? cause.english : detail + ": " + cause.english;
}

} // namespace

ArchiveError::Cause ArchiveError::zipCause(zip_error_t* error)
{
    const int code = zip_error_code_zip(error);
    // A system error's number is told in the program's words; libzip's text
    // of it is the C library's, in the environment's locale.
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
        return systemCause(zip_error_code_system(error));
    // A system-type error whose number is 0 also reaches here and keeps the generic "libzip error
    // N" text.
    Cause cause = zipCause(code);
    // libzip's own words (its zlib detail too) are English whatever the locale.
    if (zip_error_system_type(error) != ZIP_ET_SYS)
        cause.english = zip_error_strerror(error);
    return cause;
}

ArchiveError::Cause ArchiveError::zipCause(int code)
{
    const std::string english = "libzip error " + std::to_string(code);
    switch (code) {
    case ZIP_ER_NOZIP:
        return ownCause("no es un archivo zip, o está cortado", english);
    case ZIP_ER_INCONS:
        return ownCause("su contenido no es coherente (le falta una parte o tiene datos dañados)", english);
    case ZIP_ER_EOF:
        return ownCause("sus datos terminan antes de tiempo", english);
    case ZIP_ER_CRC:
        return ownCause("sus datos no coinciden con su suma de verificación", english);
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return ownCause("sus datos comprimidos no son válidos", english);
    case ZIP_ER_COMPNOTSUPP:
        return ownCause("sus datos están comprimidos de una forma que el programa no admite", english);
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return ownCause("sus datos están cifrados, y el programa no lee datos cifrados", english);
    case ZIP_ER_MULTIDISK:
        return ownCause("forma parte de un archivo zip dividido en varios archivos", english);
    case ZIP_ER_MEMORY:
        // No phrase of its own: userText describes it from the errno number.
        return Cause{ENOMEM, nullptr, {}, english};
    case ZIP_ER_NOENT:
        return Cause{ENOENT, nullptr, {}, english};
    default:
        // The code number fills the %s when userText translates the phrase.
        return ownCause("error de zip número %s", english, std::to_string(code));
    }
}

ArchiveError::ArchiveError(Kind kind, const std::string& path, const std::string& detail, const char* message,
                           std::vector<std::string> values, Cause cause)
    : StorageError(kind, path, cause.number, developersText(detail, cause)), message_(message),
      values_(std::move(values)), cause_(std::move(cause))
{
}

ArchiveError::ArchiveError(Kind kind, const std::string& path, const std::string& detail, const char* message,
                           std::vector<std::string> values)
    : ArchiveError(kind, path, detail, message, std::move(values), Cause{})
{
}

std::string ArchiveError::userText() const
{
    std::vector<std::string> values = values_;
    // values_ is copied so that repeated calls don't add the cause twice. The cause goes last, and
    // a phrase takes precedence over a system number; nothing is added when neither is set.
    if (cause_.words)
        values.push_back(filledIn(translated(cause_.words), {cause_.value}));
    else if (cause_.number != 0)
        values.push_back(describeSystemError(cause_.number));
    return filledIn(translated(message_), values);
}
