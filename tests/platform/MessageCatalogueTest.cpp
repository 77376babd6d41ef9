/*
 * Checks the gettext-style catalogue lookup for the program's texts and report texts, whose
 * message ids are the Spanish source texts. A fixture writes small binary catalogues into a
 * scratch locale folder and points a private MessageCatalogue at it. Tests that use the
 * process-wide instance save and restore its folder themselves. A lookup with an explicit language
 * must leave the program language alone; unknown languages, domains and ids fall back to the id;
 * damaged files are refused. The last two tests read the catalogues the build compiles under
 * ECG_BINARY_DIR, including lookups through glibc's dgettext.
 */
#include <gtest/gtest.h>

#include <libintl.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/MessageCatalogue.h"
#include "platform/TextError.h"
#include "support/ProcessLocaleGuard.h"
#include "support/ScratchEnvironment.h"

namespace {

namespace fs = std::filesystem;

// Writes a compiled catalogue in either byte order, with the header entry
// that msgfmt puts first.
void writeMo(const fs::path& file, std::map<std::string, std::string> entries, bool bigEndian = false)
{
    // entries is taken by value, so adding the header never touches the caller's map. Its empty
    // key sorts first in the std::map, so the header is entry 0 and the ids stay in byte order, as
    // the format needs for lookup without a hash table.
    entries[""] = "Content-Type: text/plain; charset=UTF-8\n";
    fs::create_directories(file.parent_path());
    const std::uint32_t count = static_cast<std::uint32_t>(entries.size());
    // The header is seven 32-bit words, 28 bytes, so the table of ids starts right after it.
    const std::uint32_t originals = 28;
    // Each table entry is a length and an offset, 8 bytes. With the header and two entries, count
    // is 3: ids run from 28 to 52, translations from 52 to 76, and string data begins at 76.
    const std::uint32_t translations = originals + count * 8;
    std::uint32_t data = translations + count * 8;
    std::string out;
    // Emits one word in the chosen byte order: 0x1c is written 1c 00 00 00 little-endian and 00 00
    // 00 1c big-endian.
    auto word = [&out, bigEndian](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(bigEndian ? (v >> (24 - 8 * i)) & 0xff : (v >> (8 * i)) & 0xff));
    };
    // The magic word comes first, then revision 0, the count and the two table offsets. The last
    // two zeros give a hash table of size zero at offset zero, so lookups have only the sorted
    // tables.
    word(0x950412deU);
    word(0);
    word(count);
    word(originals);
    word(translations);
    word(0);
    word(0);
    std::string strings;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ids, texts;
    for (const auto& [id, text] : entries) {
        // Offsets count from the start of the file. The stored length leaves out the NUL that ends
        // each string.
        ids.push_back({static_cast<std::uint32_t>(id.size()), data + static_cast<std::uint32_t>(strings.size())});
        strings += id;
        strings.push_back('\0');
    }
    // Every id is laid out before any translation, so this loop's offsets continue after the last
    // id.
    for (const auto& [id, text] : entries) {
        texts.push_back({static_cast<std::uint32_t>(text.size()), data + static_cast<std::uint32_t>(strings.size())});
        strings += text;
        strings.push_back('\0');
    }
    for (const auto& [length, offset] : ids) {
        word(length);
        word(offset);
    }
    for (const auto& [length, offset] : texts) {
        word(length);
        word(offset);
    }
    out += strings;
    std::ofstream(file, std::ios::binary) << out;
}

// Each test gets catalogues for two domains: default in English and Portuguese, and ErgoReport in
// Portuguese and Italian.
class MessageCatalogueTest : public ::testing::Test {
protected:
    MessageCatalogueTest()
    {
        folder = env.root() / "locale";
        writeMo(folder / "en/LC_MESSAGES/default.mo", {{"Aceptar", "OK"}, {"Informe", "Report"}});
        // The Portuguese default catalogue is written big-endian, so lookups through it show that
        // both byte orders are read.
        writeMo(folder / "pt/LC_MESSAGES/default.mo", {{"Aceptar", "OK"}, {"Informe", "Laudo"}}, true);
        writeMo(folder / "pt/LC_MESSAGES/ErgoReport.mo", {{"Frecuencia cardíaca", "Frequência cardíaca"}});
        writeMo(folder / "it/LC_MESSAGES/ErgoReport.mo", {{"Frecuencia cardíaca", "Frequenza cardiaca"}});
        catalogue.setLocaleFolder(folder.string());
    }

    // Declared first, so it is constructed before, and destroyed after, the scratch environment
    // and the catalogue.
    ProcessLocaleGuard locale;
    ScratchEnvironment env;
    fs::path folder;
    MessageCatalogue catalogue;
};

TEST_F(MessageCatalogueTest, ProgramAndReportLanguagesAreIndependent)
{
    catalogue.setLanguage("en");
    EXPECT_EQ(catalogue.translate("default", "Informe"), "Report");
    // A report prepared in Portuguese while the program speaks English.
    EXPECT_EQ(catalogue.translate("ErgoReport", "Frecuencia cardíaca", "pt"), "Frequência cardíaca");
    EXPECT_EQ(catalogue.translate("default", "Informe", "pt"), "Laudo");
    // Asked again without a language, the lookup still gives English: the explicit "pt" above did
    // not change the program language.
    EXPECT_EQ(catalogue.translate("default", "Informe"), "Report");
}

TEST_F(MessageCatalogueTest, ScopedLanguagePutsTheProgramLanguageBack)
{
    // instance() is shared by the whole process, so its folder is saved here and restored, and its
    // language cleared, at the end.
    MessageCatalogue& shared = MessageCatalogue::instance();
    const std::string folderBefore = shared.getLocaleFolder();
    shared.setLocaleFolder(folder.string());
    shared.setLanguage("en");
    {
        // translateText takes the shared instance's language, which ScopedLanguage switches to
        // Portuguese only until the end of this block.
        ScopedLanguage report("pt");
        EXPECT_EQ(translateText("Informe"), "Laudo");
    }
    EXPECT_EQ(shared.getLanguage(), "en");
    EXPECT_EQ(translateText("Informe"), "Report");
    // translateReportText looks in ErgoReport with the language given, here Italian, while the
    // program stays in English.
    EXPECT_EQ(translateReportText("Frecuencia cardíaca", "it"), "Frequenza cardiaca");
    shared.setLanguage("");
    shared.setLocaleFolder(folderBefore);
}

TEST_F(MessageCatalogueTest, MissingTextsLanguagesAndDomainsFallBackToTheSpanishSource)
{
    struct Case {
        const char* language;
        const char* domain;
        const char* msgid;
        const char* expected;
    };
    // The cases are: an id with no entry; a language with no catalogue; a language installed for
    // another domain only; the empty code and "es", which both give the source; codes in other
    // letter case that still find en and pt; and the empty id, which returns empty rather than the
    // catalogue's header entry.
    for (const Case& c : {Case{"en", "default", "Cancelar", "Cancelar"}, Case{"fr", "default", "Informe", "Informe"},
                          Case{"en", "ErgoReport", "Frecuencia cardíaca", "Frecuencia cardíaca"},
                          Case{"", "default", "Informe", "Informe"}, Case{"es", "default", "Informe", "Informe"},
                          Case{"EN", "default", "Informe", "Report"}, Case{"Pt", "default", "Informe", "Laudo"},
                          Case{"en", "default", "", ""}}) {
        EXPECT_EQ(catalogue.translate(c.domain, c.msgid, c.language), c.expected)
            << c.language << " " << c.domain << " " << c.msgid;
    }
    EXPECT_TRUE(catalogue.hasTranslation("default", "Informe", "en"));
    // hasTranslation is false where translate fell back, so a caller can tell a real translation
    // from the source echoed back.
    EXPECT_FALSE(catalogue.hasTranslation("default", "Cancelar", "en"));
}

TEST_F(MessageCatalogueTest, InstalledLanguagesPerDomainInCodeOrder)
{
    // Languages are listed per domain and sorted by code, so it comes before pt even though pt's
    // ErgoReport file was written first.
    EXPECT_EQ(catalogue.getInstalledLanguages("default"), (std::vector<std::string>{"en", "pt"}));
    EXPECT_EQ(catalogue.getInstalledLanguages("ErgoReport"), (std::vector<std::string>{"it", "pt"}));
    // A domain with no catalogue file in any language gives an empty list.
    EXPECT_TRUE(catalogue.getInstalledLanguages("IsoToLanguageNames").empty());
}

TEST_F(MessageCatalogueTest, DamagedCataloguesAreRefusedAndShowTheSourceTexts)
{
    const fs::path file = folder / "en/LC_MESSAGES/default.mo";
    std::string good;
    {
        std::ifstream in(file, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The cases are: text without the magic word; the file cut at 40 bytes, inside the id table,
    // which runs to byte 52 for three entries; a cut at 3 bytes, shorter than one word; and an
    // empty file.
    for (const std::string& bad : {std::string("not a catalogue at all"), good.substr(0, 40), good.substr(0, 3),
                                   std::string()}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
        // readMoFile throws for each, while a fresh catalogue reading the same file falls back to
        // the Spanish source without throwing.
        EXPECT_THROW(readMoFile(file.string()), TextError) << bad.size();
        // A new catalogue for each case, so the damaged file is the one it reads.
        MessageCatalogue fresh;
        fresh.setLocaleFolder(folder.string());
        EXPECT_EQ(fresh.translate("default", "Informe", "en"), "Informe") << bad.size();
    }
    // A missing file is refused the same way.
    EXPECT_THROW(readMoFile((folder / "none.mo").string()), TextError);
}

TEST_F(MessageCatalogueTest, SystemLanguageFromTheEnvironment)
{
    // The shared catalogues hold Italian report texts only.
    MessageCatalogue& shared = MessageCatalogue::instance();
    const std::string folderBefore = shared.getLocaleFolder();
    // systemLanguage is static yet answers per domain from the installed catalogues, so the shared
    // instance must point at this folder.
    shared.setLocaleFolder(folder.string());
    struct Case {
        const char* language;
        const char* lang;
        const char* domain;
        const char* expected;
    };
    // The first language set is cut to its code, so en_GB.UTF-8 gives en. es is accepted though no
    // es folder exists here, being the source. pt_BR:en takes its first entry. Italian counts only
    // for ErgoReport. An uninstalled code, the C locale or no setting at all gives en.
    for (const Case& c :
         {Case{"es_AR.UTF-8", nullptr, "default", "es"}, Case{"pt_BR:en", nullptr, "default", "pt"},
          Case{nullptr, "it_IT.UTF-8", "ErgoReport", "it"}, Case{nullptr, "it_IT.UTF-8", "default", "en"},
          Case{nullptr, "en_GB.UTF-8", "default", "en"}, Case{"fr", nullptr, "default", "en"},
          Case{nullptr, "C.UTF-8", "default", "en"}, Case{nullptr, nullptr, "default", "en"}}) {
        env.set("LANGUAGE", c.language ? std::optional<fs::path>(c.language) : std::nullopt);
        // LC_ALL and LC_MESSAGES are cleared on every case, so only LANGUAGE and LANG decide.
        env.set("LC_ALL", std::nullopt);
        env.set("LC_MESSAGES", std::nullopt);
        env.set("LANG", c.lang ? std::optional<fs::path>(c.lang) : std::nullopt);
        EXPECT_EQ(MessageCatalogue::systemLanguage(c.domain), c.expected)
            << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-") << " " << c.domain;
    }
    shared.setLocaleFolder(folderBefore);
}

// Binding the program language writes LANGUAGE for glibc's lookups; that
// value is never taken for the user's interface language, while a LANGUAGE
// the user sets afterwards is.
TEST_F(MessageCatalogueTest, TheBoundProgramLanguageIsNotTakenForTheSystems)
{
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        env.set(name, std::nullopt);
    env.set("LANG", fs::path("en_US.UTF-8"));
    catalogue.setLanguage("");
    EXPECT_EQ(MessageCatalogue::systemLanguage(), "en");
    env.set("LANG", fs::path("pt_BR.UTF-8"));
    // Binding English must not make systemLanguage report en; LANG still gives pt.
    catalogue.setLanguage("en");
    EXPECT_EQ(MessageCatalogue::systemLanguage(), "pt");
    env.set("LANGUAGE", fs::path("es_AR"));
    EXPECT_EQ(MessageCatalogue::systemLanguage(), "es");
    // Rebinding after the user set LANGUAGE still answers es, so the bound value is told apart
    // from the user's own.
    catalogue.setLanguage("pt");
    EXPECT_EQ(MessageCatalogue::systemLanguage(), "es");
}

// glibc's own lookups (the beat-type labels) follow the program language.
TEST(MessageCatalogueSystemGettext, BeatTypeLabelsFollowTheProgramLanguage)
{
    ProcessLocaleGuard locale;
    ScratchEnvironment env;
    MessageCatalogue catalogue;
    // Reads the catalogues the build compiled, since dgettext here is glibc's own lookup, which
    // setLanguage steers.
    catalogue.setLocaleFolder(ECG_BINARY_DIR "/locale");
    // With the empty program language the answer is still Spanish text taken from a catalogue,
    // because the id is a code, not the source text.
    catalogue.setLanguage("");
    EXPECT_STREQ(dgettext("TypeLabels", "%F"), "Fusión");
    catalogue.setLanguage("en");
    EXPECT_STREQ(dgettext("TypeLabels", "%F"), "Fusion");
    catalogue.setLanguage("pt");
    EXPECT_STREQ(dgettext("TypeLabels", "%F"), "Fusão");
}

} // namespace

namespace {

// The program's own catalogues as the build compiles them.
TEST(MessageCatalogueProgramCatalogues, SpanishIsInstalledAndLanguageNamesComeInTheProgramLanguage)
{
    ProcessLocaleGuard locale;
    MessageCatalogue catalogue;
    catalogue.setLocaleFolder(ECG_BINARY_DIR "/locale");
    // Each domain must list es among its installed languages, unlike the scratch catalogues, where
    // Spanish has no file.
    for (const char* domain : {"default", "ErgoReport"}) {
        const std::vector<std::string> codes = catalogue.getInstalledLanguages(domain);
        for (const char* code : {"en", "es", "pt"})
            EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << domain << " " << code;
    }
    // Spanish (also as the empty code) has a catalogue for the domains whose
    // message ids are codes.
    EXPECT_EQ(catalogue.translate("IsoToLanguageNames", "en", ""), "Inglés");
    EXPECT_EQ(catalogue.translate("IsoToLanguageNames", "pt", "es"), "Portugués");
    EXPECT_EQ(catalogue.translate("IsoToLanguageNames", "es", "en"), "Spanish");
    EXPECT_EQ(catalogue.translate("IsoToLanguageNames", "en", "pt"), "Inglês");
    // TypeLabels ids are codes too, so the empty language gives its Spanish label from a
    // catalogue.
    EXPECT_EQ(catalogue.translate("TypeLabels", "%S", ""), "Supra ventricular");
    EXPECT_EQ(catalogue.translate("default", "Aceptar", "en"), "OK");
}

} // namespace
