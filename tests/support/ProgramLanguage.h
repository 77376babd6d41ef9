#pragma once
#include <string>

#include "platform/MessageCatalogue.h"
#include "support/ProcessLocaleGuard.h"

// The program's catalogues as the build compiles them, in one language for
// the test's time; the program's language and the process's locale are put
// back after.
class ProgramLanguage {
public:
    explicit ProgramLanguage(const char* code)
        : folder(MessageCatalogue::instance().getLocaleFolder()), language(MessageCatalogue::instance().getLanguage())
    {
        MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
        MessageCatalogue::instance().setLanguage(code);
    }
    ~ProgramLanguage()
    {
        MessageCatalogue::instance().setLanguage(language);
        MessageCatalogue::instance().setLocaleFolder(folder);
    }
    ProgramLanguage(const ProgramLanguage&) = delete;
    ProgramLanguage& operator=(const ProgramLanguage&) = delete;

private:
    ProcessLocaleGuard locale;
    std::string folder;
    std::string language;
};
