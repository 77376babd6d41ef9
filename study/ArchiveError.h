#pragma once
#include <string>
#include <vector>

#include <zip.h>

#include "platform/StorageError.h"

// Why a study archive could not be read or written and what to do, naming
// the file. The user reads it in the program's language whenever it is
// shown (userText()), whatever the environment's locale; what() is the
// developers' English text, with libzip's own words where libzip failed.
class ArchiveError : public StorageError {
public:
    // What failed beneath the message: a system error number, words of the
    // program's catalogue (a "%s" in them takes the value), or nothing.
    struct Cause {
        int number = 0;
        const char* words = nullptr;
        std::string value;
        // For what(): libzip's words, or the developers' own.
        std::string english;
    };
    static Cause systemCause(int number) { return Cause{number, nullptr, {}, {}}; }
    static Cause ownCause(const char* words, std::string english, std::string value = {})
    {
        return Cause{0, words, std::move(value), std::move(english)};
    }
    // libzip's error in the program's words: the system's reason where
    // libzip met one, else what libzip's code means for the archive.
    static Cause zipCause(zip_error_t* error);
    static Cause zipCause(int code);

    // message: a message of the catalogue whose "%s" take the values in
    // order, and the cause's text last when there is one.
    ArchiveError(Kind kind, const std::string& path, const std::string& detail, const char* message,
                 std::vector<std::string> values, Cause cause);
    ArchiveError(Kind kind, const std::string& path, const std::string& detail, const char* message,
                 std::vector<std::string> values);

    std::string userText() const override;

    // An archive that could not be written, naming it, then the cause.
    static constexpr const char* cannotWriteArchive =
        "No se pudo guardar el archivo '%s': %s. No quedó nada escrito: libere espacio en el disco o elija otra "
        "carpeta, y vuelva a intentarlo.";

private:
    const char* message_;
    std::vector<std::string> values_;
    Cause cause_;
};
