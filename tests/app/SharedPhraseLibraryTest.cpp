// Two programs open one database folder and change its phrase library:
// each writes what it changed over what the other stored, so both programs'
// additions stay, and a removal or rename of one is not undone by the
// other's save.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "app/PhraseLibrary.h"
#include "study/ChildProcess.h"
#include "study/FolderLock.h"
#include "study/TVclErgoDatabase.h"
#include "support/PausedWriter.h"
#include "support/ShortWaitLimit.h"

namespace fs = std::filesystem;

namespace {

// Ritmo (Sinusal, FA) and Eje (Normal).
const char* const twoGroups =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<sentences version=\"1\">\n"
    "\t<item label=\"Ritmo\" imageIndex=\"0\">\n"
    "\t\t<item label=\"Sinusal\" imageIndex=\"0\" phrase=\"{\\rtf1 Ritmo sinusal.\\par}\" />\n"
    "\t\t<item label=\"FA\" imageIndex=\"0\" phrase=\"{\\rtf1 Fibrilaci\xC3\xB3n auricular.\\par}\" />\n"
    "\t</item>\n"
    "\t<item label=\"Eje\" imageIndex=\"0\">\n"
    "\t\t<item label=\"Normal\" imageIndex=\"0\" phrase=\"{\\rtf1 Eje normal.\\par}\" />\n"
    "\t</item>\n"
    "</sentences>\n";

// Eje with two phrases of one label, as a file of an older build holds them.
const char* const twoOfOneLabel =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<sentences version=\"1\">\n"
    "\t<item label=\"Eje\" imageIndex=\"0\">\n"
    "\t\t<item label=\"Normal\" imageIndex=\"0\" phrase=\"first\" />\n"
    "\t\t<item label=\"Normal\" imageIndex=\"0\" phrase=\"second\" />\n"
    "\t</item>\n"
    "</sentences>\n";

// The library as labels: "group[phrase,phrase]|group[]"; with texts, each
// phrase as "label=text".
std::string outline(const QStandardItemModel& library, bool texts = false)
{
    std::string text;
    for (int g = 0; g < library.rowCount(); ++g) {
        const QStandardItem* group = library.item(g);
        text += (g ? "|" : "") + group->text().toStdString() + "[";
        for (int p = 0; p < group->rowCount(); ++p) {
            const QStandardItem* phrase = group->child(p);
            text += (p ? "," : "") + phrase->text().toStdString();
            if (texts)
                text += "=" + phrase->data(PhraseLibrary::PhraseRole).toByteArray().toStdString();
        }
        text += "]";
    }
    return text;
}

// The n-th phrase of the first group.
QStandardItem* phraseAt(PhraseLibrary& library, int n) { return library.item(0)->child(n); }

void edit(PhraseLibrary& library, int n)
{
    QStandardItem* phrase = phraseAt(library, n);
    library.setPhrase(phrase, phrase->text(),
                      phrase->data(PhraseLibrary::PhraseRole).toByteArray().toStdString() + " EDITED");
}

void remove(PhraseLibrary& library, int n) { library.remove(phraseAt(library, n)); }

void moveUp(PhraseLibrary& library, int n) { library.moveUp(phraseAt(library, n)); }

QStandardItem* find(PhraseLibrary& library, const QString& label)
{
    const QList<QStandardItem*> found = library.findItems(label, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

class SharedPhraseLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        fs::create_directories(folder());
    }

    fs::path folder() const { return env.root() / "db"; }
    fs::path libraryFile() const { return folder() / "SENTENCES.ES"; }

    // Another program, forked before this one opens the folder so that it
    // shares none of its locks: opens the library when started, does its
    // change and answers the library's outline as it left it.
    std::unique_ptr<Child> anotherProgram(std::function<void(PhraseLibrary&)> change, bool texts = false) const
    {
        const std::string path = folder().string();
        return std::make_unique<Child>([path, change, texts] {
            auto* other = new TVclErgoDatabase(path);
            ergoDatabase = other;
            std::shared_ptr<PhraseLibrary> library = PhraseLibrary::open(other, "ES", {});
            change(*library);
            return outline(*library, texts);
        });
    }

    // This program's change; the refusal it met ("" when none).
    static std::string refusalOf(const std::function<void()>& change)
    {
        try {
            change();
        } catch (const TextError& e) {
            return e.what();
        }
        return {};
    }

    // This program: the database and its library, read now.
    PhraseLibrary& open()
    {
        db = std::make_unique<TVclErgoDatabase>(folder().string());
        library = PhraseLibrary::open(db.get(), "ES", {});
        return *library;
    }

    void TearDown() override
    {
        library.reset();
        db.reset();
    }

    ScratchEnvironment env;
    std::unique_ptr<TVclErgoDatabase> db;
    std::shared_ptr<PhraseLibrary> library;
};

TEST_F(SharedPhraseLibraryTest, GroupsAddedByTwoProgramsAreBothKept)
{
    auto other = anotherProgram([](PhraseLibrary& l) {
        QStandardItem* group = l.addGroup();
        l.setLabel(group, "Ritmo");
        l.setPhrase(l.addPhrase(group), "Sinusal", "{\\rtf1 Ritmo sinusal.\\par}");
    });
    auto third = anotherProgram([](PhraseLibrary&) {});
    PhraseLibrary& mine = open();
    other->start();
    ASSERT_EQ(other->answer(), "Ritmo[Sinusal]");

    mine.setLabel(mine.addGroup(), "Eje");
    EXPECT_EQ(outline(mine), "Ritmo[Sinusal]|Eje[]") << "this program shows what it stored";
    third->start();
    EXPECT_EQ(third->answer(), "Ritmo[Sinusal]|Eje[]");

    // Nothing changed: nothing is written.
    struct stat before {}, after {};
    ASSERT_EQ(::stat(libraryFile().c_str(), &before), 0);
    mine.setLabel(find(mine, "Eje"), "Eje");
    mine.save();
    mine.readAgainIfChanged();
    ASSERT_EQ(::stat(libraryFile().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(SharedPhraseLibraryTest, AGroupDeletedByOneStaysDeletedAfterTheOthersSave)
{
    ScratchEnvironment::writeFile(libraryFile(), twoGroups);
    auto other = anotherProgram([](PhraseLibrary& l) { l.remove(find(l, "Eje")); });
    auto third = anotherProgram([](PhraseLibrary&) {});
    PhraseLibrary& mine = open();
    other->start();
    ASSERT_EQ(other->answer(), "Ritmo[Sinusal,FA]");

    mine.setLabel(mine.addGroup(), QString::fromUtf8("Conducción"));
    third->start();
    EXPECT_EQ(third->answer(), "Ritmo[Sinusal,FA]|Conducción[]");
    EXPECT_EQ(outline(mine), "Ritmo[Sinusal,FA]|Conducción[]");
}

TEST_F(SharedPhraseLibraryTest, APhraseRenamedByOneAndAPhraseAddedByTheOtherAreBothKept)
{
    ScratchEnvironment::writeFile(libraryFile(), twoGroups);
    auto other = anotherProgram([](PhraseLibrary& l) { l.setLabel(find(l, "Sinusal"), "Ritmo sinusal"); });
    auto third = anotherProgram([](PhraseLibrary&) {});
    PhraseLibrary& mine = open();
    QStandardItem* rhythm = find(mine, "Ritmo");
    other->start();
    ASSERT_EQ(other->answer(), "Ritmo[Ritmo sinusal,FA]|Eje[Normal]");

    QStandardItem* flutter = mine.addPhrase(rhythm);
    mine.setPhrase(flutter, "Aleteo", "{\\rtf1 Aleteo auricular.\\par}");
    third->start();
    EXPECT_EQ(third->answer(), "Ritmo[Ritmo sinusal,FA,Aleteo]|Eje[Normal]");
    EXPECT_EQ(outline(mine), "Ritmo[Ritmo sinusal,FA,Aleteo]|Eje[Normal]");
    EXPECT_EQ(find(mine, "Aleteo"), flutter) << "the nodes shown stay the same";
    EXPECT_EQ(find(mine, "Ritmo"), rhythm);
}

// A phrase changed here in a group another program deleted: the change is
// refused with a message, the other's deletion stays, and this program
// shows the library as stored.
TEST_F(SharedPhraseLibraryTest, AChangeThatCannotBeLaidOverIsRefusedAndLosesNothingStored)
{
    ScratchEnvironment::writeFile(libraryFile(), twoGroups);
    auto other = anotherProgram([](PhraseLibrary& l) { l.remove(find(l, "Ritmo")); });
    PhraseLibrary& mine = open();
    other->start();
    ASSERT_EQ(other->answer(), "Eje[Normal]");
    const std::string stored = ScratchEnvironment::readFile(libraryFile());

    try {
        mine.setPhrase(find(mine, "FA"), "FA", "{\\rtf1 Fibrilaci\\'f3n auricular r\\'e1pida.\\par}");
        ADD_FAILURE() << "the change was taken";
    } catch (const TextError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Otro programa eliminó «Ritmo» de la lista de frases: el cambio hecho aquí no se guardó.");
    }
    EXPECT_EQ(ScratchEnvironment::readFile(libraryFile()), stored);
    EXPECT_EQ(outline(mine), "Eje[Normal]");
}

// A change is written under the folder's write lock: while another program
// holds it, the change waits, and a wait given up writes nothing; once the
// other lets go, the same change is written.
TEST_F(SharedPhraseLibraryTest, AChangeIsWrittenOnlyUnderTheFoldersWriteLock)
{
    ScratchEnvironment::writeFile(libraryFile(), twoGroups);
    PhraseLibrary& mine = open();
    const ShortWaitLimit shortWait(std::chrono::milliseconds(1500));
    auto writer = std::make_unique<PausedWriter>(folder().string());
    ASSERT_TRUE(writer->isHolding());
    EXPECT_THROW(mine.setLabel(find(mine, "Eje"), "Eje QRS"), FolderLock::WaitGivenUp);
    EXPECT_EQ(ScratchEnvironment::readFile(libraryFile()), twoGroups);
    EXPECT_EQ(outline(mine), "Ritmo[Sinusal,FA]|Eje[Normal]");

    writer->resume();
    writer.reset();
    mine.setLabel(find(mine, "Eje"), "Eje QRS");
    EXPECT_NE(ScratchEnvironment::readFile(libraryFile()).find("label=\"Eje QRS\""), std::string::npos);
}

// Another program's change shows here when the library is read again, with
// this program's nodes kept in memory.
TEST_F(SharedPhraseLibraryTest, AnotherProgramsChangeIsReadAgain)
{
    ScratchEnvironment::writeFile(libraryFile(), twoGroups);
    auto other = anotherProgram([](PhraseLibrary& l) {
        l.setPhrase(l.addPhrase(find(l, "Eje")), "Izquierdo", "{\\rtf1 Eje desviado a la izquierda.\\par}");
    });
    PhraseLibrary& mine = open();
    QStandardItem* normal = find(mine, "Normal");
    other->start();
    ASSERT_EQ(other->answer(), "Ritmo[Sinusal,FA]|Eje[Normal,Izquierdo]");
    mine.readAgainIfChanged();
    EXPECT_EQ(outline(mine), "Ritmo[Sinusal,FA]|Eje[Normal,Izquierdo]");
    EXPECT_EQ(find(mine, "Normal"), normal);
}

// Two phrases of one label are two phrases: a change of one by either
// program never reaches the other, a deletion stays deleted, and only a
// change of the very phrase the other deleted or changed is refused. The
// file is one of an older build, without identities: both programs must
// give its phrases the same.
TEST_F(SharedPhraseLibraryTest, PhrasesOfOneLabelAreToldApart)
{
    const std::string deletedElsewhere =
        "Otro programa eliminó «Normal» de la lista de frases: el cambio hecho aquí no se guardó.";
    const std::string changedElsewhere = "Otro programa cambió «Normal» en la lista de frases: no se eliminó.";
    using Change = void (*)(PhraseLibrary&, int);
    const struct {
        const char* name;
        Change otherChange;
        int otherPhrase;
        Change change;
        int phrase;
        const char* stored;
        std::string refusal;
    } cases[] = {
        {"edit of the phrase the other deleted", remove, 0, edit, 0, "Eje[Normal=second]", deletedElsewhere},
        {"edit of the phrase the other kept", remove, 0, edit, 1, "Eje[Normal=second EDITED]", ""},
        {"edit of the first, the other deleted the second", remove, 1, edit, 0, "Eje[Normal=first EDITED]", ""},
        {"delete of the first, the other edited the second", edit, 1, remove, 0, "Eje[Normal=second EDITED]", ""},
        {"delete of the second, the other edited the first", edit, 0, remove, 1, "Eje[Normal=first EDITED]", ""},
        {"delete of the phrase the other edited", edit, 0, remove, 0, "Eje[Normal=first EDITED,Normal=second]",
         changedElsewhere},
        {"delete of the phrase the other deleted too", remove, 0, remove, 0, "Eje[Normal=second]", ""},
        {"delete of the second, the other deleted the first", remove, 0, remove, 1, "Eje[]", ""},
        {"edit of the first, the other moved the second up", moveUp, 1, edit, 0,
         "Eje[Normal=second,Normal=first EDITED]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchEnvironment::writeFile(libraryFile(), twoOfOneLabel);
        auto other = anotherProgram([&c](PhraseLibrary& l) { c.otherChange(l, c.otherPhrase); });
        auto third = anotherProgram([](PhraseLibrary&) {}, true);
        PhraseLibrary& mine = open();
        other->start();
        other->answer();

        EXPECT_EQ(refusalOf([&] { c.change(mine, c.phrase); }), c.refusal);
        third->start();
        EXPECT_EQ(third->answer(), c.stored);
        EXPECT_EQ(outline(mine, true), c.stored) << "this program shows what is stored";
        TearDown();
    }
}

// An older build writes the library without identities: its phrases are
// still told apart by what they hold, and this program's next write gives
// them their identities in the file, which such a build still reads.
TEST_F(SharedPhraseLibraryTest, PhrasesOfOneLabelAreToldApartAfterAnOlderBuildsWrite)
{
    const std::string secondOnly =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<sentences version=\"1\">\n"
        "\t<item label=\"Eje\" imageIndex=\"0\">\n"
        "\t\t<item label=\"Normal\" imageIndex=\"0\" phrase=\"second\" />\n"
        "\t</item>\n"
        "</sentences>\n";
    const struct {
        int phrase;
        const char* stored;
        bool refused;
    } cases[] = {
        {0, "Eje[Normal=second]", true},
        {1, "Eje[Normal=second EDITED]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phrase);
        ScratchEnvironment::writeFile(libraryFile(), twoOfOneLabel);
        auto third = anotherProgram([](PhraseLibrary&) {}, true);
        PhraseLibrary& mine = open();
        ScratchEnvironment::writeFile(libraryFile(), secondOnly);

        EXPECT_EQ(!refusalOf([&] { edit(mine, c.phrase); }).empty(), c.refused);
        third->start();
        EXPECT_EQ(third->answer(), c.stored);
        EXPECT_EQ(outline(mine, true), c.stored);
        TearDown();
    }
    const std::string file = ScratchEnvironment::readFile(libraryFile());
    EXPECT_NE(file.find("<item label=\"Normal\" imageIndex=\"0\" phrase=\"second EDITED\" id=\""), std::string::npos)
        << file;
}

// A file whose items repeat an identity (an item copied by hand): each
// phrase is still a phrase of its own, and the file written gives each its
// own identity.
TEST_F(SharedPhraseLibraryTest, APhraseRepeatingAnotherOnesIdentityIsAPhraseOfItsOwn)
{
    ScratchEnvironment::writeFile(libraryFile(),
                                  "<sentences version=\"1\"><item label=\"Eje\" imageIndex=\"0\" id=\"g\">"
                                  "<item label=\"Normal\" imageIndex=\"0\" phrase=\"first\" id=\"p\"/>"
                                  "<item label=\"Normal\" imageIndex=\"0\" phrase=\"second\" id=\"p\"/>"
                                  "</item></sentences>");
    auto other = anotherProgram([](PhraseLibrary& l) { remove(l, 0); }, true);
    auto third = anotherProgram([](PhraseLibrary&) {}, true);
    PhraseLibrary& mine = open();
    other->start();
    ASSERT_EQ(other->answer(), "Eje[Normal=second]");

    edit(mine, 1);
    third->start();
    EXPECT_EQ(third->answer(), "Eje[Normal=second EDITED]");
    const std::string file = ScratchEnvironment::readFile(libraryFile());
    EXPECT_NE(file.find("id=\"g\""), std::string::npos) << file;
    EXPECT_NE(file.find("phrase=\"second EDITED\" id=\""), std::string::npos) << file;
    EXPECT_EQ(file.find("id=\"p\""), std::string::npos) << file;
}

// The order of a list: moves made here go where this program put them,
// whatever the other added or removed meanwhile. Each node is known by its
// label here: one of this program's list that the base lacks was made here.
TEST(SharedPhrasesOrder, MovesAndAdditionsOfBothProgramsAreLaidTogether)
{
    const auto nodes = [](const std::string& text) {
        std::vector<PhraseNode> list;
        std::size_t from = 0;
        while (from < text.size()) {
            const std::size_t comma = std::min(text.find(',', from), text.size());
            PhraseNode node;
            node.label = text.substr(from, comma - from);
            node.id = node.label;
            list.push_back(node);
            from = comma + 1;
        }
        return list;
    };
    const auto labels = [](const std::vector<PhraseNode>& list) {
        std::string text;
        for (const PhraseNode& n : list)
            text += (text.empty() ? "" : ",") + n.label;
        return text;
    };
    const struct {
        const char* name;
        const char* base;
        const char* mine;
        const char* current;
        const char* merged;
    } cases[] = {
        {"moved up here, added there", "a,b,c", "a,c,b", "a,b,c,d", "a,c,b,d"},
        {"moved first here, removed there", "a,b,c", "c,a,b", "a,c", "c,a"},
        {"added first here", "a,b", "x,a,b", "a,b,y", "x,a,b,y"},
        {"added last here", "a,b", "a,b,x", "y,a,b", "y,a,b,x"},
        {"both moved the same node", "a,b,c", "c,a,b", "c,a,b", "c,a,b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(labels(SharedPhrases::merged(nodes(c.base), nodes(c.mine), nodes(c.current))), c.merged);
    }
}

}  // namespace
