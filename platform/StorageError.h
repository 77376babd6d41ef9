#pragma once
#include <exception>
#include <string>

#include "platform/TextError.h"

// A file or folder of the store that could not be used: what was being done
// (its kind), the file and the system's error number. what() is the
// developers' English text, kept by the trace and the tools
// ("error writing file '<path>': <step>: No space left on device"), the
// system's text always in the C locale; the user reads userText(), made in
// the program's language where it is shown.
class StorageError : public TextError {
public:
    enum class Kind { opening, creating, reading, writing, movingAside, copying, locking, openingFolder, creatingFolder };

    // What is under the file's name is no regular file (a link, a folder, a
    // device): a cause of our own beside the system's error numbers.
    static constexpr int notRegularFile = -1;

    // number is the errno value or notRegularFile; 0 when the cause is none
    // of these (detail then says it to developers, and the user reads only
    // what failed).
    // detail, when given, is the step that failed or the cause, in English.
    // sequel, when given, follows the cause in what(); putBackLater tells
    // the user that a change refused at that step leaves old files that the
    // next open of the folder puts back (a second failure stopped their
    // put-back).
    StorageError(Kind kind, const std::string& path, int number, const std::string& detail = std::string(),
                 const std::string& sequel = std::string(), bool putBackLater = false);

    Kind kind() const { return what_; }
    const std::string& path() const { return path_; }
    int number() const { return number_; }
    bool putBackLater() const { return putBackLater_; }

    // "No se pudo escribir el archivo '<path>': no queda espacio en el
    // disco." in the program's language; an error that says more to the
    // user (what to do) says it in its own text.
    virtual std::string userText() const;

private:
    Kind what_;
    std::string path_;
    int number_;
    bool putBackLater_;
};

// The system's error number described in the program's language ("no queda
// espacio en el disco"), whatever the environment's locale: the causes a
// file, folder or port operation can meet are the program's own words; any
// other is its number ("error del sistema número 8").
std::string describeSystemError(int number);

// The C library's text of an error number in the C locale (English),
// whatever the process's locale or language.
std::string systemErrorText(int number);

// The text a user reads for an error: a storage error's in the program's
// language, any other error's own text.
std::string userErrorText(const std::exception& error);
