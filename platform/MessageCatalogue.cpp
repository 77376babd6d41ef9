/*
 * Looks translations up in gettext .mo catalogues under a locale folder, and binds glibc's own
 * gettext to the same folder and language. MessageCatalogue keeps its folder and language under a
 * shared mutex and caches one parsed table per language and domain, loaded on first use. When a
 * catalogue is missing or damaged, a null entry is cached and the message id, the Spanish text, is
 * returned. Changing the folder or language rebinds glibc and writes LANGUAGE; LanguageVariable
 * keeps the user's earlier value so that systemLanguage still reads it.
 */
#include "platform/MessageCatalogue.h"

#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/TextError.h"

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An empty code counts as Spanish, the language the message ids are written in.
bool isSpanish(const std::string& code)
{
    return code.empty() || lowered(code) == "es";
}

std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// LANGUAGE is both the user's choice of interface language and the switch
// that makes glibc's own lookups follow the program language. The catalogue
// layer remembers what it wrote there last and what the variable held before
// it, so that the user's interface language is still what the system
// language is read from once the program has bound its own.
struct LanguageVariable {
    std::mutex mutex;
    bool written = false;
    // ours is the value written last; users is what LANGUAGE held before the catalogue wrote it,
    // or nullopt when it was unset.
    std::string ours;
    std::optional<std::string> users;
};

LanguageVariable& languageVariable()
{
    static LanguageVariable variable;
    return variable;
}

void writeLanguageVariable(const std::string& code)
{
    LanguageVariable& variable = languageVariable();
    std::lock_guard lock(variable.mutex);
    // A value that is not the one written last was put there by the user
    // (or the environment the process started with).
    const std::optional<std::string> current = environmentValue("LANGUAGE");
    // Example: the process starts with LANGUAGE=fr. The first write saves "fr" and writes "pt". A
    // later write that finds "pt" keeps "fr", but one that finds "de", set by someone else, saves
    // "de".
    if (!variable.written || current != variable.ours)
        variable.users = current;
    ::setenv("LANGUAGE", code.c_str(), 1);
    variable.written = true;
    variable.ours = code;
}

std::optional<std::string> usersLanguageVariable()
{
    LanguageVariable& variable = languageVariable();
    std::lock_guard lock(variable.mutex);
    const std::optional<std::string> current = environmentValue("LANGUAGE");
    // While LANGUAGE still holds what was written last, the user's saved value is answered;
    // otherwise the present value is taken as the user's.
    if (variable.written && current == variable.ours)
        return variable.users;
    return current;
}

std::uint32_t readWord(const std::string& data, std::size_t offset, bool swapped)
{
    // This is tested in two steps so nothing can overflow: offset + 4 could wrap, but data.size()
    // - offset cannot once offset is within the size.
    if (offset > data.size() || data.size() - offset < 4)
        throw TextError("catálogo de mensajes truncado");
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + offset);
    // swapped means the words are big-endian, so p[0] is the highest byte; otherwise p[0] is the
    // lowest.
    if (swapped)
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

std::string readString(const std::string& data, std::size_t tableOffset, std::uint32_t index, bool swapped)
{
    // Each table entry is 8 bytes, length then offset; entry 3 of a table at 28 is read at 52 and
    // 56.
    const std::size_t entry = tableOffset + std::size_t(index) * 8;
    const std::uint32_t length = readWord(data, entry, swapped);
    const std::uint32_t offset = readWord(data, entry + 4, swapped);
    if (offset > data.size() || data.size() - offset < length)
        throw TextError("catálogo de mensajes truncado");
    return data.substr(offset, length);
}

} // namespace

std::map<std::string, std::string, std::less<>> readMoFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw TextError("no se pudo abrir el catálogo '" + path + "'");
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        const std::uint32_t magic = readWord(data, 0, false);
        bool swapped;
        // Read little-endian, the magic is either as expected or byte-reversed, and that fixes the
        // byte order of every later word.
        if (magic == 0x950412deU)
            swapped = false;
        else if (magic == 0xde120495U)
            swapped = true;
        else
            throw TextError("no es un catálogo de mensajes");
        // The header words at 8, 12 and 16 hold the number of strings and the offsets of the
        // original and translation tables.
        const std::uint32_t count = readWord(data, 8, swapped);
        const std::uint32_t originals = readWord(data, 12, swapped);
        const std::uint32_t translations = readWord(data, 16, swapped);
        // Each string takes 16 bytes of table entries, 8 in each table, so a count above size/16
        // cannot fit and is refused before the loop.
        if (count > data.size() / 16)
            throw TextError("catálogo de mensajes truncado");
        std::map<std::string, std::string, std::less<>> out;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string id = readString(data, originals, i, swapped);
            std::string text = readString(data, translations, i, swapped);
            // Plural forms hold "singular\0plural"; the singular is the key and
            // the first form its translation.
            id = id.substr(0, id.find('\0'));
            text = text.substr(0, text.find('\0'));
            // Empty ids (the header entry), empty translations and ids holding \x04, the context
            // separator, are skipped, so no context ever reaches a lookup.
            if (id.empty() || text.empty() || id.find('\x04') != std::string::npos)
                continue;
            // When an id appears twice, emplace keeps the first.
            out.emplace(std::move(id), std::move(text));
        }
        return out;
    } catch (const TextError& e) {
        // Every TextError, truncation included, is thrown again with the catalogue's path in
        // front.
        throw TextError("catálogo '" + path + "' ilegible: " + e.what());
    }
}

MessageCatalogue& MessageCatalogue::instance()
{
    static MessageCatalogue catalogue;
    return catalogue;
}

MessageCatalogue::MessageCatalogue() : folder_(defaultLocaleFolder()) {}

void MessageCatalogue::setLocaleFolder(const std::string& folder)
{
    {
        std::unique_lock lock(mutex_);
        folder_ = folder;
        // Tables loaded from the old folder are dropped, so the next lookup reads from the new
        // one.
        loaded_.clear();
    }
    // This is called only after the lock is released, because bindSystemGettext takes a shared
    // lock on the same mutex.
    bindSystemGettext();
}

std::string MessageCatalogue::getLocaleFolder() const
{
    std::shared_lock lock(mutex_);
    return folder_;
}

void MessageCatalogue::setLanguage(const std::string& code)
{
    {
        std::unique_lock lock(mutex_);
        language_ = code;
    }
    bindSystemGettext();
}

std::string MessageCatalogue::getLanguage() const
{
    std::shared_lock lock(mutex_);
    return language_;
}

std::string MessageCatalogue::folderFor(const std::string& code) const
{
    if (code.empty() || folder_.empty())
        return std::string();
    std::error_code ec;
    // The exact spelling is tried first; otherwise the folder is scanned without regard to case,
    // so "pt_br" finds "pt_BR".
    if (fs::is_directory(fs::path(folder_) / code, ec))
        return code;
    const std::string wanted = lowered(code);
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && lowered(it->path().filename().string()) == wanted)
            return it->path().filename().string();
    return std::string();
}

const MessageCatalogue::Catalogue* MessageCatalogue::catalogue(const std::string& domain,
                                                               const std::string& language) const
{
    const std::string key = lowered(language) + "/" + domain;
    {
        std::shared_lock lock(mutex_);
        if (auto it = loaded_.find(key); it != loaded_.end())
            return it->second.get();
    }
    // Another thread may have loaded the key between the shared and the unique lock, so it is
    // looked up again.
    std::unique_lock lock(mutex_);
    if (auto it = loaded_.find(key); it != loaded_.end())
        return it->second.get();
    std::unique_ptr<Catalogue> table;
    const std::string sub = folderFor(language);
    if (!sub.empty()) {
        const fs::path file = fs::path(folder_) / sub / "LC_MESSAGES" / (domain + ".mo");
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) {
            try {
                table = std::make_unique<Catalogue>(readMoFile(file.string()));
            } catch (const TextError&) {
                // A damaged catalogue shows the Spanish texts, as a missing one does.
            }
        }
    }
    const Catalogue* result = table.get();
    // A null table is cached too, so a missing catalogue is not searched for again until the
    // folder changes.
    loaded_.emplace(key, std::move(table));
    return result;
}

std::string MessageCatalogue::translate(const std::string& domain, const std::string& msgid) const
{
    return translate(domain, msgid, getLanguage());
}

std::string MessageCatalogue::translate(const std::string& domain, const std::string& msgid,
                                        const std::string& language) const
{
    if (msgid.empty())
        return msgid;
    // Spanish is the source of the window texts; domains whose message ids
    // are codes ("%N", "en") have a Spanish catalogue too.
    const Catalogue* table = catalogue(domain, language.empty() ? std::string("es") : language);
    if (table == nullptr)
        return msgid;
    auto it = table->find(msgid);
    return it == table->end() ? msgid : it->second;
}

bool MessageCatalogue::hasTranslation(const std::string& domain, const std::string& msgid,
                                      const std::string& language) const
{
    if (msgid.empty())
        return false;
    const Catalogue* table = catalogue(domain, language.empty() ? std::string("es") : language);
    return table != nullptr && table->count(msgid) != 0;
}

std::vector<std::string> MessageCatalogue::getInstalledLanguages(const std::string& domain) const
{
    std::vector<std::string> codes;
    const std::string folder = getLocaleFolder();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        // Only folders holding this domain's .mo count; the codes keep their folder's case and are
        // sorted by byte value.
        if (fs::is_regular_file(it->path() / "LC_MESSAGES" / (domain + ".mo"), fileError))
            codes.push_back(it->path().filename().string());
    }
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::string MessageCatalogue::systemLanguage(const std::string& domain)
{
    // The user's LANGUAGE comes first, then LC_ALL, LC_MESSAGES and LANG; the first non-empty
    // value wins.
    std::string value = usersLanguageVariable().value_or(std::string());
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!value.empty())
            break;
        value = environmentValue(name).value_or(std::string());
    }
    // "pt_BR.UTF-8:en" -> "pt"
    const std::string code = lowered(value.substr(0, value.find_first_of("_.@:")));
    for (const char* known : {"en", "es", "pt"})
        if (code == known)
            return code;
    // en, es and pt are answered without any check. Italian is answered only when an installed
    // folder for the domain is named "it" in any case. Anything else falls back on English.
    if (code == "it") {
        const std::vector<std::string> installed = instance().getInstalledLanguages(domain);
        if (std::any_of(installed.begin(), installed.end(),
                        [](const std::string& folder) { return lowered(folder) == "it"; }))
            return code;
    }
    return "en";
}

std::string MessageCatalogue::defaultLocaleFolder()
{
    std::error_code ec;
    // Relative to the program's own path: "/a/b/bin/prog" tries "/a/b/bin/locale", then
    // "/a/b/locale", then "/a/locale". A link that cannot be read gives the relative "locale".
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "locale";
    const fs::path folder = program.parent_path();
    for (const fs::path& candidate :
         {folder / "locale", folder.parent_path() / "locale", folder.parent_path().parent_path() / "locale"})
        if (fs::is_directory(candidate, ec))
            return candidate.string();
    return (folder / "locale").string();
}

void MessageCatalogue::bindSystemGettext() const
{
    std::string folder;
    std::string sub;
    {
        std::shared_lock lock(mutex_);
        folder = folder_;
        // Spanish always binds "es"; another language binds its folder's own spelling, or the code
        // as given when no folder matches.
        sub = isSpanish(language_) ? std::string("es") : folderFor(language_);
        if (sub.empty())
            sub = language_;
    }
    std::error_code ec;
    // Every .mo file anywhere below the folder binds its stem as a domain to that folder, with
    // UTF-8 output.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        if (it->path().extension() == ".mo" && it->is_regular_file(fileError)) {
            const std::string domain = it->path().stem().string();
            bindtextdomain(domain.c_str(), folder.c_str());
            bind_textdomain_codeset(domain.c_str(), "UTF-8");
        }
    }
    // glibc ignores LANGUAGE while the messages locale is the plain "C" one.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    writeLanguageVariable(sub);
    // Changing the text domain makes glibc forget the translations it looked
    // up in the earlier language.
    textdomain(textdomain(nullptr));
}

// Window texts come from the "default" domain in the current language; report texts come from
// ErgoReport in a language passed with each call.
std::string translateText(const std::string& msgid)
{
    return MessageCatalogue::instance().translate("default", msgid);
}

std::string translateReportText(const std::string& msgid, const std::string& language)
{
    return MessageCatalogue::instance().translate("ErgoReport", msgid, language);
}

// Remembers the language in force and sets code; the destructor puts the old one back, rebinding
// glibc both times.
ScopedLanguage::ScopedLanguage(const std::string& code) : previous_(MessageCatalogue::instance().getLanguage())
{
    MessageCatalogue::instance().setLanguage(code);
}

ScopedLanguage::~ScopedLanguage()
{
    MessageCatalogue::instance().setLanguage(previous_);
}
