/*
 * Tests fix how TXmlFileErgoEventList stores a study's events on disk. Each test builds a list
 * through open() in a fresh folder, changes it, and then either compares the file byte for byte or
 * reopens it in mode 0 and reads it back. The mode given at construction decides the first touch
 * of the file: mode 1 writes an empty list at once, mode 0 reads an existing file, and any other
 * mode does neither. The destructor writes the list out, so resetting the unique_ptr is itself a
 * save. Failures arrive as TextError naming the file, and errorNaming checks that.
 */
#include <gtest/gtest.h>

#include <memory>

#include "FileFixture.h"
#include "RefusedInEachLanguage.h"
#include "study/TXmlFileErgoEventList.h"
#include "trace/Traza.h"

namespace {

class EventListFile : public FileFixture {
protected:
    std::string file() const { return path("study.events"); }
    std::unique_ptr<TXmlFileErgoEventList> open(int mode) const
    {
        // Every test passes nullptr as the first argument. The mode alone selects what
        // construction does to the file.
        return std::make_unique<TXmlFileErgoEventList>(nullptr, file(), mode);
    }
};

} // namespace

TEST_F(EventListFile, NewListWritesAnEmptyFileAtOnce)
{
    // The old content is there to show that mode 1 replaces the file instead of reading it or
    // appending to it.
    put(file(), "old content");
    auto list = open(1);
    EXPECT_EQ(contentsOf(file()), XML_DECLARATION + "<ergoEventList count=\"0\" />\n");
    EXPECT_EQ(list->getCount(), 0);
}

TEST_F(EventListFile, WritesExactXmlWithGNumbersFlagsAndEscapes)
{
    auto list = open(1);
    TErgoEvent* a = list->addEvent();
    a->setPosition(3661.25);
    a->setDuration(7.0);
    a->setDescription("Dolor & ST < 1 mm \"leve\"");
    TErgoEvent* b = list->addEvent();
    b->setPosition(1234567.8);
    b->setDuration(0.00001);
    b->setDescription("Taquicardia: señal ruidosa");
    b->setShowReport(false);
    list->save();

    // Numbers are written with six significant digits in general form: 3661.25 stays as it is, 7.0
    // loses its fraction, 1234567.8 becomes 1.23457e+06 and 0.00001 becomes 1e-05. The characters
    // &, < and " are escaped, and ñ is stored as the single byte 0xF1 that the ISO-8859-1
    // declaration calls for.
    EXPECT_EQ(contentsOf(file()),
              XML_DECLARATION +
                  "<ergoEventList count=\"2\">\n"
                  "\t<event index=\"0\" position=\"3661.25\" duration=\"7\" "
                  "description=\"Dolor &amp; ST &lt; 1 mm &quot;leve&quot;\" showReport=\"1\" />\n"
                  "\t<event index=\"1\" position=\"1.23457e+06\" duration=\"1e-05\" "
                  "description=\"Taquicardia: se\xF1" "al ruidosa\" showReport=\"0\" />\n"
                  "</ergoEventList>\n");

    // The reset writes the file again on close. Reading it back shows the round trip, in which
    // 1.23457e+06 comes back as 1234570.
    list.reset();
    auto back = open(0);
    ASSERT_EQ(back->getCount(), 2);
    EXPECT_EQ(back->getEvent(0)->getPosition(), 3661.25);
    EXPECT_EQ(back->getEvent(0)->getDuration(), 7.0);
    EXPECT_EQ(back->getEvent(0)->getDescription(), "Dolor & ST < 1 mm \"leve\"");
    EXPECT_TRUE(back->getEvent(0)->getShowReport());
    EXPECT_EQ(back->getEvent(1)->getPosition(), 1234570.0); // six significant digits
    EXPECT_EQ(back->getEvent(1)->getDescription(), "Taquicardia: señal ruidosa");
    EXPECT_FALSE(back->getEvent(1)->getShowReport());
    EXPECT_EQ(back->getEvent(1)->getIndex(), 1);
}

TEST_F(EventListFile, RemovingRenumbersTheFileButNotTheEvents)
{
    auto list = open(1);
    for (int i = 0; i < 3; ++i)
        list->addEvent()->setDescription("e" + std::to_string(i));
    // Only index 0 removes an event. The removals at 5 and -1 are out of range and leave the two
    // remaining events untouched.
    list->removeEvent(0);
    list->removeEvent(5);
    list->removeEvent(-1);
    ASSERT_EQ(list->getCount(), 2);
    EXPECT_EQ(list->getEvent(0)->getIndex(), 1); // index at creation
    EXPECT_EQ(list->getEvent(1)->getDescription(), "e2");
    EXPECT_EQ(list->getEvent(2), nullptr);
    EXPECT_EQ(list->getEvent(-1), nullptr);
    // e2 was also created with index 2, so the indexes held in memory can repeat.
    EXPECT_EQ(list->addEvent()->getIndex(), 2); // the count at creation
    list->removeEvent(2);
    // The save writes each event's position in the list as its index, so e1 and e2 land as 0 and 1
    // whatever getIndex returns.
    list->save();
    std::string xml = contentsOf(file());
    EXPECT_NE(xml.find("<event index=\"0\" position=\"0\" duration=\"0\" description=\"e1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<event index=\"1\" position=\"0\" duration=\"0\" description=\"e2\""), std::string::npos) << xml;

    list.reset();
    auto back = open(0);
    ASSERT_EQ(back->getCount(), 2);
    // Read back, the indexes come from the file, so the renumbering done by the save becomes the
    // events' own.
    EXPECT_EQ(back->getEvent(0)->getIndex(), 0);
    EXPECT_EQ(back->getEvent(1)->getIndex(), 1);
    EXPECT_EQ(back->getEvent(1)->getDescription(), "e2");
}

TEST_F(EventListFile, ReadsSparseAndOddFilesAsTheFormatDefines)
{
    // The file declares three events but names only indexes 1 and 2. Index 2 appears twice, and
    // several values are not clean numbers.
    put(file(), XML_DECLARATION +
                    "<ergoEventList count=\"3\">\n"
                    "  <event index=\"1\" position=\"abc\" duration=\" 2.5s\" description=\"x &amp; y\" showReport=\"2\"/>\n"
                    "  <event index=\"2\" position=\"9\" duration=\"1\" description=\"first\" showReport=\"0\"/>\n"
                    "  <event index=\"2\" position=\"10.5\" duration=\"1\" description=\"se\xF1" "al\" showReport=\" 1 \"/>\n"
                    "</ergoEventList>\n");
    auto list = open(0);
    ASSERT_EQ(list->getCount(), 3);
    // Index 0 never appears, so event 0 keeps the defaults: zero position and duration, an empty
    // description, and shown in the report.
    const TErgoEvent* untouched = list->getEvent(0);
    EXPECT_EQ(untouched->getPosition(), 0.0);
    EXPECT_EQ(untouched->getDuration(), 0.0);
    EXPECT_EQ(untouched->getDescription(), "");
    EXPECT_TRUE(untouched->getShowReport());

    // The text " 2.5s" reads as 2.5 despite its leading space and trailing letter. A showReport of
    // 2 means hidden, while " 1 " with spaces still counts as 1.
    const TErgoEvent* odd = list->getEvent(1);
    EXPECT_EQ(odd->getPosition(), 0.0);  // text not beginning with a number
    EXPECT_EQ(odd->getDuration(), 2.5);  // numeric prefix
    EXPECT_EQ(odd->getDescription(), "x & y");
    EXPECT_FALSE(odd->getShowReport()); // only 1 is shown

    const TErgoEvent* twice = list->getEvent(2); // the later element wins
    EXPECT_EQ(twice->getPosition(), 10.5);
    EXPECT_EQ(twice->getDescription(), "señal");
    EXPECT_TRUE(twice->getShowReport());
}

TEST_F(EventListFile, OpeningAndClosingRewritesTheCanonicalForm)
{
    // The input differs from the canonical form in attribute order, number format, missing
    // newlines and an explicit closing tag.
    put(file(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                "<ergoEventList count=\"1\"><event showReport=\"1\" description=\"a\" duration=\"7.000\" "
                "position=\"3661.250\" index=\"0\"></event></ergoEventList>");
    // Opening in mode 0 and closing at once rewrites the file, because the destructor writes even
    // when nothing changed.
    open(0).reset();
    EXPECT_EQ(contentsOf(file()), XML_DECLARATION +
                                      "<ergoEventList count=\"1\">\n"
                                      "\t<event index=\"0\" position=\"3661.25\" duration=\"7\" description=\"a\" "
                                      "showReport=\"1\" />\n"
                                      "</ergoEventList>\n");
}

TEST_F(EventListFile, ClosingWritesEventsThatWereNeverSaved)
{
    {
        // The end of each scope closes the list, and the destructor writes the additions that were
        // never saved. The second opening therefore finds "Inicio" and adds "Fin" after it.
        auto list = open(1);
        list->addEvent()->setDescription("Inicio");
    }
    {
        auto list = open(0);
        ASSERT_EQ(list->getCount(), 1);
        list->addEvent()->setDescription("Fin");
    }
    auto back = open(0);
    ASSERT_EQ(back->getCount(), 2);
    EXPECT_EQ(back->getEvent(0)->getDescription(), "Inicio");
    EXPECT_EQ(back->getEvent(1)->getDescription(), "Fin");
}

TEST_F(EventListFile, MissingFileAndOtherModes)
{
    // Mode 0 on a missing file gives an empty list, not an error.
    auto missing = open(0);
    EXPECT_EQ(missing->getCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(file())); // written only on close
    missing.reset();
    // The close creates the file with zero events.
    EXPECT_TRUE(std::filesystem::exists(file()));

    // Any other mode neither reads nor writes at construction.
    put(file(), "<ergoEventList count=\"1\"><event index=\"0\" position=\"1\" duration=\"1\" description=\"d\" showReport=\"1\"/></ergoEventList>");
    auto neither = open(2);
    EXPECT_EQ(neither->getCount(), 0);
    // The file written just before is left as it was.
    EXPECT_NE(contentsOf(file()).find("description=\"d\""), std::string::npos);
}

TEST_F(EventListFile, WriteFailuresReachSaveButNotTheDestructor)
{
    // The folder does not exist, so every write of this file fails.
    std::string unreachable = path("no-folder/study.events");
    EXPECT_EQ(std::filesystem::exists(dir / "no-folder"), false);
    // Mode 1 writes at construction, so the error comes from the constructor itself.
    errorNaming(unreachable, [&] { TXmlFileErgoEventList(nullptr, unreachable, 1); });

    // Mode 0 on the missing path neither reads nor throws, so the test can reach save and the
    // destructor with a path that cannot be written.
    auto list = std::make_unique<TXmlFileErgoEventList>(nullptr, unreachable, 0);
    list->addEvent();
    errorNaming(unreachable, [&] { list->save(); });

    // The close traces the failure instead of throwing it.
    std::filesystem::path traceFolder = dir / "trace";
    std::filesystem::create_directories(traceFolder);
    // The trace goes to the test's own folder under a prefix, so every file in that folder can be
    // searched for the message.
    Traza::getInstance()->setPath(traceFolder.string());
    Traza::getInstance()->setPrefix("EventListFile");
    EXPECT_NO_THROW(list.reset());
    std::string traced;
    for (const auto& entry : std::filesystem::directory_iterator(traceFolder))
        traced += contentsOf(entry.path().string());
    EXPECT_NE(traced.find("TXmlFileErgoEventList : error writing file '" + unreachable + "'"), std::string::npos)
        << traced;
}

// The events are never saved past the 64 MiB their reader takes ('<' takes
// four bytes escaped): the save is refused before anything is written, in
// the program's language, naming what to shorten, and the list saves again
// once it fits.
TEST_F(EventListFile, ASaveTheReaderWouldRefuseIsRefusedBeforeAnythingIsWritten)
{
    auto list = open(1);
    // 6 << 20 is 6 MiB of '<'. Escaped as &lt;, each '<' takes four bytes, so one description
    // takes 24 MiB of the file. Two events come to about 48 MiB, under the limit, and a third
    // brings the total to about 72 MiB, past 64 MiB.
    const std::string description(6 << 20, '<');
    for (int i = 0; i < 2; ++i)
        list->addEvent()->setDescription(description);
    // This save fits, and its bytes are kept to compare against after the refusal.
    list->save();
    const std::string stored = contentsOf(file());
    list->addEvent()->setDescription(description);
    // The call is given the message in each language with %s where the file is named, the save to
    // attempt, and a reader of the file's contents.
    expectRefusedInEachLanguage(
        {{"es", "No se guardó nada: el archivo de eventos del estudio '%s' pasaría de 64 MiB, lo más que el programa "
                "le deja alcanzar. Acorte las descripciones de los eventos y vuelva a intentarlo."},
         {"en", "Nothing was saved: the study's events file '%s' would grow past 64 MiB, the most the program lets "
                "it reach. Shorten the events' descriptions and try again."}},
        file(), [&] { list->save(); }, [&] { return contentsOf(file()); });
    // EXPECT_TRUE with == keeps a mismatch from printing two strings of many megabytes.
    EXPECT_TRUE(contentsOf(file()) == stored);

    // Shortening the third description brings the total back to about 48 MiB, so the same list
    // saves again.
    list->getEvent(2)->setDescription("Fin de etapa");
    list->save();
    list.reset();
    auto again = open(0);
    ASSERT_EQ(again->getCount(), 3);
    EXPECT_TRUE(again->getEvent(1)->getDescription() == description);
    EXPECT_EQ(again->getEvent(2)->getDescription(), "Fin de etapa");
}

// A file that cannot be understood is refused with an error naming it, and is
// never overwritten: the list is not created, so nothing writes on close.
TEST_F(EventListFile, MalformedFilesAreRefusedAndKept)
{
    // These shared attributes make each case differ from a valid event in only one place.
    const std::string ok = "position=\"1\" duration=\"1\" description=\"d\"";
    struct Case { std::string content, detail; };
    // Each case pairs the file's bytes with a fragment the error must contain. Counts that are
    // negative or as large as 2000000000 are refused as impossible.
    const Case cases[] = {
        {"not xml at all", "malformed XML"},
        {"<ergoEventList count=\"1\"><event", "malformed XML"},
        {"", "malformed XML"},
        {"<ergoReport/>", "<ergoEventList>"},
        {"<ergoEventList/>", "has no \"count\""},
        {"<ergoEventList count=\"two\"/>", "\"count\" of <ergoEventList> is not a decimal integer: \"two\""},
        {"<ergoEventList count=\"-1\"/>", "impossible event count -1"},
        {"<ergoEventList count=\"2000000000\"/>", "impossible event count 2000000000"},
        {"<ergoEventList count=\"1\"><event " + ok + " showReport=\"1\"/></ergoEventList>", "<event> has no \"index\""},
        {"<ergoEventList count=\"1\"><event index=\"0.5\" " + ok + " showReport=\"1\"/></ergoEventList>",
         "\"index\" of <event> is not a decimal integer"},
        {"<ergoEventList count=\"3\"><event index=\"3\" " + ok + " showReport=\"1\"/></ergoEventList>",
         "event index 3 outside the 3 events"},
        {"<ergoEventList count=\"3\"><event index=\"-1\" " + ok + " showReport=\"1\"/></ergoEventList>",
         "event index -1 outside"},
        {"<ergoEventList count=\"1\"><event index=\"0\" " + ok + " showReport=\"yes\"/></ergoEventList>",
         "\"showReport\" of <event> is not a decimal integer"},
        {"<ergoEventList count=\"1\"><event index=\"0\" " + ok + "/></ergoEventList>", "has no \"showReport\""},
    };
    for (const Case& c : cases) {
        put(file(), c.content);
        // open(0) must throw a TextError naming the file. No list is built, so no destructor
        // writes over the content, which the next check confirms is unchanged.
        std::string what = errorNaming(file(), [&] { open(0); });
        EXPECT_NE(what.find(c.detail), std::string::npos) << what;
        EXPECT_EQ(contentsOf(file()), c.content);
    }

    // A directory standing at the file's path is also refused with an error naming it.
    std::filesystem::remove(file());
    std::filesystem::create_directory(file());
    errorNaming(file(), [&] { open(0); });
}
