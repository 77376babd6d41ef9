#pragma once
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

// The program's message catalogues: compiled GNU gettext files laid out as
// <folder>/<language>/LC_MESSAGES/<domain>.mo, read by this class itself so
// that two languages can be used side by side in one process (the program's
// windows in one, a report being prepared in another). The Spanish texts are
// the message ids: a text a catalogue does not hold comes back unchanged, so
// Spanish needs no catalogue at all.
//
// glibc's own dgettext (used by code that calls it directly, such as the
// beat-type labels) is kept in step with the program language: every domain
// found in the folder is bound to it and LANGUAGE names the program language.
//
// Any thread may translate; catalogues are loaded on first use and kept.
class MessageCatalogue {
public:
    // The one catalogue layer of the process.
    static MessageCatalogue& instance();

    MessageCatalogue();
    MessageCatalogue(const MessageCatalogue&) = delete;
    MessageCatalogue& operator=(const MessageCatalogue&) = delete;

    // The folder that holds one sub-folder per language. Loaded catalogues
    // are forgotten.
    void setLocaleFolder(const std::string& folder);
    std::string getLocaleFolder() const;

    // The language of the program's texts, as a code ("en", "pt"; compared
    // without regard to case against the installed folders). The empty code
    // means "es", the language of the source texts.
    void setLanguage(const std::string& code);
    std::string getLanguage() const;

    // The translation of `msgid` in `domain`, in the program language or in
    // the given one; `msgid` itself when there is none.
    std::string translate(const std::string& domain, const std::string& msgid) const;
    std::string translate(const std::string& domain, const std::string& msgid,
                          const std::string& language) const;
    // Whether the catalogue of that language and domain holds `msgid`.
    bool hasTranslation(const std::string& domain, const std::string& msgid,
                        const std::string& language) const;

    // Codes of the languages that have a catalogue of `domain` installed, in
    // ascending order of the codes.
    std::vector<std::string> getInstalledLanguages(const std::string& domain) const;

    // The language of the user's interface from the environment (LANGUAGE,
    // LC_ALL, LC_MESSAGES, LANG, first one set; a LANGUAGE that this layer
    // wrote to bind the program language is not the user's): "en", "es",
    // "pt", "it" while the shared catalogue folder holds Italian texts of
    // `domain`, and "en" for any other language.
    static std::string systemLanguage(const std::string& domain = "default");

    // Where the program's catalogues are: "locale" beside the running
    // program, else "locale" one or two folders up (the build tree keeps the
    // program in app/, the tools in tools/<tool>/ and the catalogues in
    // locale/).
    static std::string defaultLocaleFolder();

private:
    using Catalogue = std::map<std::string, std::string, std::less<>>;

    // The installed folder name for a code (case-insensitive match), or "".
    std::string folderFor(const std::string& code) const;
    const Catalogue* catalogue(const std::string& domain, const std::string& language) const;
    void bindSystemGettext() const;

    mutable std::shared_mutex mutex_;
    std::string folder_;
    std::string language_;
    // Loaded catalogues by "<language>/<domain>"; null when there is none.
    mutable std::map<std::string, std::unique_ptr<Catalogue>> loaded_;
};

// Reads a compiled catalogue (.mo) into message id -> translation, leaving out
// the header entry and empty translations. Throws TextError when the file
// cannot be read or is not a catalogue.
std::map<std::string, std::string, std::less<>> readMoFile(const std::string& path);

// Shorthands for the program language: the window texts (domain "default")
// and the report texts (domain "ErgoReport").
std::string translateText(const std::string& msgid);
std::string translateReportText(const std::string& msgid, const std::string& language);

// Switches the program language for the life of the guard and puts the
// earlier one back, for code that translates through the program language
// while it prepares something in another language.
class ScopedLanguage {
public:
    explicit ScopedLanguage(const std::string& code);
    ~ScopedLanguage();
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

private:
    std::string previous_;
};
