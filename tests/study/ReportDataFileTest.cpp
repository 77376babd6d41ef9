/*
 * Tests the report data file, which holds built-in option defaults plus user data and set options
 * in XML. Mode 0 reads an existing file and creates none, while any other mode writes an empty
 * report at once. Changes stay in memory until save(), which writes user data and then options,
 * each sorted by key and escaped. Malformed files, unreachable paths and saves that would exceed
 * the reader's size limit raise errors that leave the file unchanged.
 */
#include <gtest/gtest.h>

#include <memory>

#include "FileFixture.h"
#include "RefusedInEachLanguage.h"
#include "study/TXmlFileErgoReportData.h"

namespace {

class ReportDataFile : public FileFixture {
protected:
    // Each test gets its own study.report inside the fixture's folder.
    std::string file() const { return path("study.report"); }
    // Builds a new reader on every call, so each open reads the file as it is now.
    std::unique_ptr<TErgoReportData> open(int mode) const
    {
        return std::make_unique<TXmlFileErgoReportData>(file(), mode);
    }
};

// What a new report, or an empty file rewritten on open, holds.
const std::string EMPTY_REPORT = XML_DECLARATION + "<ergoReport />\n";

} // namespace

TEST(ReportOptions, TheThirtyThreeBuiltInOptionsInTheirFixedOrder)
{
    const auto& options = TErgoReportData::getBuiltInOptions();
    // 33 entries: 14 named options, printLead(0) to printLead(15) at indices 14 to 29, and then
    // three filters at 30 to 32.
    ASSERT_EQ(options.size(), 33u);
    EXPECT_EQ(options[0].first, "printProtocolTable");
    EXPECT_EQ(options[13].first, "fullDisclosureHeightFactor");
    EXPECT_EQ(options[14].first, "printLead(0)");
    EXPECT_EQ(options[29].first, "printLead(15)");
    EXPECT_EQ(options[30].first, "filterLineNotch");
    EXPECT_EQ(options[32].first, "filterBaseline");

    // A mode-0 reader over a folder that does not exist is still built, so defaults can be asked
    // with no file.
    TXmlFileErgoReportData data("/nonexistent-folder/x.report", 0);
    struct Case { const char* key; const char* value; };
    // Keys outside the table give "": printLead(16) is past the last lead, and the upper-case and
    // empty keys show the lookup matches exactly.
    const Case cases[] = {
        {"printProtocolTable", "true"}, {"printSTLevelTable", "true"}, {"printSTSlopeTable", "true"},
        {"printProtocolGraphic", "true"}, {"printSTLevelGraphic", "true"}, {"printSTSlopeGraphic", "true"},
        {"printAveragedBeats", "true"}, {"printCompleteEvent", "false"}, {"printFullDisclosure", "false"},
        {"fullDisclosureStartTime", "00:00"}, {"fullDisclosureEndTime", "00:00"},
        {"fullDisclosureMinutesPerPage", "5"}, {"fullDisclosurePrintChannelIndex", "0"},
        {"fullDisclosureHeightFactor", "2.5"}, {"filterLineNotch", "false"}, {"filterLowPass", "true"},
        {"filterBaseline", "true"}, {"printLead(0)", "true"}, {"printLead(7)", "true"}, {"printLead(15)", "true"},
        {"printLead(16)", ""}, {"PRINTLEAD(7)", ""}, {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data.getDefaultOption(c.key), c.value) << c.key;
        // With nothing set, getOption falls back to the default.
        EXPECT_EQ(data.getOption(c.key), c.value) << c.key;
    }
    for (const auto& [key, value] : options)
        EXPECT_EQ(data.getDefaultOption(key), value) << key;
}

TEST_F(ReportDataFile, MissingFileReadsDefaultsAndIsNotCreated)
{
    auto data = open(0);
    EXPECT_EQ(data->getOption("printLead(7)"), "true");
    EXPECT_EQ(data->getOption("fullDisclosureHeightFactor"), "2.5");
    EXPECT_EQ(data->getOption("userKey"), "");
    EXPECT_FALSE(data->hasUserData("anything"));
    // Destroying the reader without save() still creates no file.
    data.reset();
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// Mode 1 discards the existing content and writes the empty report during construction, so "a" no
// longer reads.
TEST_F(ReportDataFile, NewDataWriteAnEmptyReportAtOnce)
{
    put(file(), "<ergoReport><option key=\"a\">b</option></ergoReport>");
    auto data = open(1);
    EXPECT_EQ(contentsOf(file()), EMPTY_REPORT);
    EXPECT_EQ(data->getOption("a"), "");
    open(7); // any mode but 0 creates
    EXPECT_EQ(contentsOf(file()), EMPTY_REPORT);
}

// Only options set through setOption are written; here that is two of the 33, one of them equal to
// its default.
TEST_F(ReportDataFile, WritesOnlySetOptionsAfterUserDataWithEscapes)
{
    auto data = open(1);
    data->setOption("printLead(7)", "false");
    data->setOption("fullDisclosureHeightFactor", "2.5"); // set, though equal to its default
    // Asking for an absent user key adds it with an empty value, so it is saved below.
    EXPECT_EQ(data->getUserData("empty"), ""); // reading adds the key
    EXPECT_TRUE(data->hasUserData("empty"));
    data->setUserData("conclusion", "Ritmo sinusal & ST < 1 mm; señal");
    data->setUserData("a&<b", "x");
    data->setUserData("gone", "y");
    data->eraseUserData("gone");
    // Erasing a key that was never set changes nothing.
    data->eraseUserData("never");
    data->setUserData("spaces", "  ");
    data->setUserData("price", "5 €"); // ISO-8859-1 has no euro sign
    data->save();

    // User data comes before options, each sorted by key in byte order ("a&<b" before
    // "conclusion"). '&' and '<' are escaped in keys and text, and non-ASCII text is stored in
    // ISO-8859-1, which turns the euro sign into '?'.
    EXPECT_EQ(contentsOf(file()),
              XML_DECLARATION +
                  "<ergoReport>\n"
                  "\t<userData key=\"a&amp;&lt;b\">x</userData>\n"
                  "\t<userData key=\"conclusion\">Ritmo sinusal &amp; ST &lt; 1 mm; se\xF1" "al</userData>\n"
                  "\t<userData key=\"empty\"></userData>\n"
                  "\t<userData key=\"price\">5 ?</userData>\n"
                  "\t<userData key=\"spaces\">  </userData>\n"
                  "\t<option key=\"fullDisclosureHeightFactor\">2.5</option>\n"
                  "\t<option key=\"printLead(7)\">false</option>\n"
                  "</ergoReport>\n");

    data.reset();
    auto back = open(0);
    // Reading back undoes the escaping; printLead(6) was never set, so it still gives its default.
    EXPECT_EQ(back->getOption("printLead(7)"), "false");
    EXPECT_EQ(back->getOption("printLead(6)"), "true");
    EXPECT_EQ(back->getUserData("conclusion"), "Ritmo sinusal & ST < 1 mm; señal");
    EXPECT_EQ(back->getUserData("a&<b"), "x");
    EXPECT_EQ(back->getUserData("spaces"), "  ");
    EXPECT_TRUE(back->hasUserData("empty"));
    EXPECT_FALSE(back->hasUserData("gone"));
}

// Only option and userData elements with a key are read, and the last of a repeated key wins. The
// comment, the keyless option and the other element are ignored, so printLead(1) keeps its
// default.
TEST_F(ReportDataFile, ReadsOnlyKeyedEntriesAndTheLastOfEachKey)
{
    put(file(), XML_DECLARATION +
                    "<ergoReport>\n"
                    "  <!-- written by hand -->\n"
                    "  <option>no key</option>\n"
                    "  <other key=\"printLead(1)\">false</other>\n"
                    "  <option key=\"printLead(2)\">false</option>\n"
                    "  <option key=\"printLead(2)\">maybe</option>\n"
                    "  <userData key=\"note\">a <![CDATA[<b>]]> c</userData>\n"
                    "  <option key=\"custom\"/>\n"
                    "</ergoReport>\n");
    auto data = open(0);
    EXPECT_EQ(data->getOption("printLead(1)"), "true");
    EXPECT_EQ(data->getOption("printLead(2)"), "maybe");
    // CDATA joins the text around it.
    EXPECT_EQ(data->getUserData("note"), "a <b> c");
    EXPECT_EQ(data->getOption("custom"), "");
    data->save();
    std::string xml = contentsOf(file());
    EXPECT_EQ(xml.find("no key"), std::string::npos) << xml;
    // The keyless entry is gone, and the empty one is written with an open and close tag.
    EXPECT_NE(xml.find("<option key=\"custom\"></option>"), std::string::npos) << xml;
}

TEST_F(ReportDataFile, ChangesReachTheFileOnlyThroughSave)
{
    auto data = open(1);
    data->setOption("printLead(3)", "false");
    data->setUserData("k", "v");
    data.reset();
    // The file still holds what mode 1 wrote when the reader was built.
    EXPECT_EQ(contentsOf(file()), EMPTY_REPORT);
}

TEST_F(ReportDataFile, EmptyAndZeroStartingFiles)
{
    // An empty file is rewritten as the empty report and then read, which gives defaults.
    put(file(), "");
    auto fromEmpty = open(0);
    EXPECT_EQ(contentsOf(file()), EMPTY_REPORT); // rewritten, then read
    EXPECT_EQ(fromEmpty->getOption("printLead(0)"), "true");

    // The explicit length keeps the leading zero bytes, which a plain char pointer would stop at.
    const std::string zeros("\0\0\0<ergoReport><option key=\"x\">y</option></ergoReport>", 55);
    put(file(), zeros);
    auto fromZeros = open(0);
    EXPECT_EQ(fromZeros->getOption("x"), ""); // left unread
    EXPECT_EQ(contentsOf(file()), zeros);      // and unchanged
    fromZeros->setOption("x", "z");
    // Saving replaces the unread file, which then reads normally.
    fromZeros->save();
    EXPECT_EQ(open(0)->getOption("x"), "z");
}

TEST_F(ReportDataFile, MalformedFilesAreRefusedAndKept)
{
    struct Case { std::string content, detail; };
    const Case cases[] = {
        {"<ergoReport><option key=\"a\">b</ergoReport>", "malformed XML"},
        {"just text", "malformed XML"},
        {"<ergoEventList count=\"0\"/>", "<ergoReport>"},
    };
    for (const Case& c : cases) {
        put(file(), c.content);
        // A broken tag, plain text and the wrong root all throw an error naming the file and its
        // cause, and the bytes stay untouched.
        std::string what = errorNaming(file(), [&] { open(0); });
        EXPECT_NE(what.find(c.detail), std::string::npos) << what;
        EXPECT_EQ(contentsOf(file()), c.content);
    }

    std::string unreachable = path("no-folder/study.report");
    // In an unreachable folder, mode 1 throws as it writes; mode 0 builds, but save() throws.
    errorNaming(unreachable, [&] { TXmlFileErgoReportData(unreachable, 1); });
    TXmlFileErgoReportData data(unreachable, 0);
    errorNaming(unreachable, [&] { data.save(); });
}

// What a report's data and options file is read back with is what it may be
// written with: data the reader took as CDATA or bare ('&' takes five bytes
// escaped, '>' four) is never saved past the reader's limit; the save is
// refused before anything is written, in the program's language, and saves
// once the data is shortened.
TEST_F(ReportDataFile, ASaveTheReaderWouldRefuseIsRefusedBeforeAnythingIsWritten)
{
    // 3 MiB of '&' in CDATA and 2 MiB of bare '>' read fine. Written escaped, they grow to 3 MiB ×
    // 5 + 2 MiB × 4 = 23 MiB, past the 16 MiB limit.
    const std::string stored = XML_DECLARATION + "<ergoReport><userData key=\"MAX_BPM\"><![CDATA[" +
                               std::string(3 << 20, '&') + "]]></userData><userData key=\"COMMENT\">" +
                               std::string(2 << 20, '>') + "</userData></ergoReport>\n";
    put(file(), stored);
    auto data = open(0);
    // Comparing with == keeps a failure from printing megabytes.
    ASSERT_TRUE(data->getUserData("COMMENT") == std::string(2 << 20, '>'));
    data->setOption("printLead(3)", "false");
    expectRefusedInEachLanguage(
        {{"es", "No se guardó nada: el archivo de datos y opciones del informe '%s' pasaría de 16 MiB, lo más que "
                "el programa le deja alcanzar. Acorte los datos del informe y vuelva a intentarlo."},
         {"en", "Nothing was saved: the report data and options file '%s' would grow past 16 MiB, the most the "
                "program lets it reach. Shorten the report data and try again."},
         {"pt", "Nada foi salvo: o arquivo de dados e opções do relatório '%s' passaria de 16 MiB, o máximo que o "
                "programa permite. Encurte os dados do relatório e tente novamente."}},
        file(), [&] { data->save(); }, [&] { return contentsOf(file()); });
    EXPECT_TRUE(contentsOf(file()) == stored);

    // A 12-byte comment leaves about 15 MiB escaped, under the limit, so the save goes through.
    data->setUserData("COMMENT", "Sin cambios.");
    data->save();
    auto again = open(0);
    EXPECT_EQ(again->getUserData("COMMENT"), "Sin cambios.");
    EXPECT_TRUE(again->getUserData("MAX_BPM") == std::string(3 << 20, '&'));
    EXPECT_EQ(again->getOption("printLead(3)"), "false");
}
