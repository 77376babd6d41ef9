#include <gtest/gtest.h>

#include "platform/WriteSteps.h"

#include <QProxyStyle>
#include <QStyleFactory>

#include <filesystem>

#include "AppTestSupport.h"
#include "app/PhraseLibrary.h"
#include "study/TVclErgoDatabase.h"

namespace fs = std::filesystem;

namespace {

const char* const emptyLibrary =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sentences version=\"1\" />\n";

// Two groups, each with phrases, as the library file holds them.
const char* const twoGroups =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<sentences version=\"1\">\n"
    "\t<item label=\"Ritmo\" imageIndex=\"0\">\n"
    "\t\t<item label=\"Sinusal\" imageIndex=\"1\" phrase=\"{\\rtf1\\ansi Ritmo sinusal.\\par&#13;&#10;}\" />\n"
    "\t\t<item label=\"FA\" imageIndex=\"1\" phrase=\"{\\rtf1\\ansi Fibrilaci\\'f3n auricular.\\par}\" />\n"
    "\t</item>\n"
    "\t<!-- a comment and other elements are skipped -->\n"
    "\t<other label=\"x\" imageIndex=\"0\"><item label=\"hidden\" imageIndex=\"0\" /></other>\n"
    "\t<item label=\"Conducci\xF3n\" imageIndex=\"0\">\n"
    "\t\t<item label=\"BRD\" imageIndex=\"2\" phrase=\"{\\rtf1\\ansi Bloqueo de rama derecha.\\par}\" />\n"
    "\t</item>\n"
    "</sentences>\n";

// The last group has an item without its phrase: the file cannot be read.
const char* const phraseMissing =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<sentences version=\"1\">\n"
    "\t<item label=\"Ritmo\" imageIndex=\"0\"><item label=\"Sinusal\" imageIndex=\"1\" phrase=\"x\" /></item>\n"
    "\t<item label=\"Roto\" imageIndex=\"0\"><item label=\"sin frase\" imageIndex=\"1\" /></item>\n"
    "</sentences>\n";

class PhraseLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        fs::create_directories(folder());
        db = std::make_unique<TVclErgoDatabase>(folder().string());
    }

    fs::path folder() const { return env.root() / "db"; }
    fs::path file(const std::string& name) const { return folder() / name; }
    std::string read(const std::string& name) const { return ScratchEnvironment::readFile(file(name)); }
    void write(const std::string& name, const std::string& text) const
    {
        ScratchEnvironment::writeFile(file(name), text);
    }

    std::shared_ptr<PhraseLibrary> open(const std::string& language = "ES")
    {
        return PhraseLibrary::open(db.get(), language, [this](const QString& m) { messages << m; });
    }

    static QStringList labels(const QStandardItemModel& model, const QModelIndex& parent = {})
    {
        QStringList out;
        for (int r = 0; r < model.rowCount(parent); ++r)
            out << model.index(r, 0, parent).data().toString();
        return out;
    }

    ScratchEnvironment env;
    std::unique_ptr<TVclErgoDatabase> db;
    QStringList messages;
};

TEST_F(PhraseLibraryTest, NoFileGivesAnEmptyLibraryAndItsBackup)
{
    auto library = open();
    EXPECT_EQ(library->rowCount(), 0);
    EXPECT_EQ(read("SENTENCES.ES"), emptyLibrary);
    EXPECT_EQ(read("SENTENCESBACKUP.ES"), emptyLibrary);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(PhraseLibraryTest, ReadsGroupsAndPhrasesSkippingOtherNodes)
{
    write("SENTENCES.ES", twoGroups);
    auto library = open();
    EXPECT_EQ(labels(*library), (QStringList{"Ritmo", QString::fromUtf8("Conducción")}));
    const QModelIndex rhythm = library->index(0, 0);
    EXPECT_EQ(labels(*library, rhythm), (QStringList{"Sinusal", "FA"}));
    EXPECT_TRUE(PhraseLibrary::isGroup(rhythm));
    EXPECT_FALSE(PhraseLibrary::isPhrase(rhythm));
    const QModelIndex sinus = library->index(0, 0, rhythm);
    EXPECT_TRUE(PhraseLibrary::isPhrase(sinus));
    EXPECT_EQ(sinus.data(PhraseLibrary::PhraseRole).toByteArray(), "{\\rtf1\\ansi Ritmo sinusal.\\par\r\n}");
    EXPECT_EQ(sinus.data(PhraseLibrary::ImageIndexRole).toInt(), 1);
    EXPECT_EQ(read("SENTENCESBACKUP.ES"), twoGroups);
}

TEST_F(PhraseLibraryTest, DamagedFileIsRecoveredFromTheBackupAndKeptAside)
{
    write("SENTENCES.ES", phraseMissing);
    write("SENTENCESBACKUP.ES", twoGroups);
    auto library = open();
    EXPECT_EQ(messages, QStringList{"Error al recuperar la lista de frases. Se intenta restaurar backup."});
    EXPECT_EQ(labels(*library), (QStringList{"Ritmo", QString::fromUtf8("Conducción")}));
    EXPECT_EQ(read("SENTENCES.ES"), twoGroups);
    EXPECT_EQ(read("SENTENCES.ES.damaged"), phraseMissing);
}

// Neither the file nor its backup can be read: the library starts empty,
// and the backup survives the next load's refresh of the backup.
TEST_F(PhraseLibraryTest, BackupIsNeverDestroyedWhenBothFail)
{
    const std::string badBackup = "<sentences version=\"1\"><item label=\"a\" imageIndex=\"uno\"/></sentences>";
    write("SENTENCES.ES", "<sentences version=\"1\"><item ");
    write("SENTENCESBACKUP.ES", badBackup);
    {
        auto library = open();
        EXPECT_EQ(messages, (QStringList{"Error al recuperar la lista de frases. Se intenta restaurar backup.",
                                         QString::fromUtf8("Error al recuperar restaurar backup. Se vuelve a "
                                                           "configuración original.")}));
        EXPECT_EQ(library->rowCount(), 0);
        EXPECT_EQ(read("SENTENCES.ES"), emptyLibrary);
    }
    messages.clear();
    auto again = open();  // reads the empty library and refreshes the backup
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(read("SENTENCESBACKUP.ES.damaged"), badBackup);
    EXPECT_EQ(read("SENTENCES.ES.damaged"), "<sentences version=\"1\"><item ");
}

// A library or backup far larger than any the program writes is neither
// read nor mended: the operator is told which, and the library shows what
// can be read.
TEST_F(PhraseLibraryTest, AFileFarLargerThanAnyWrittenIsNamedAndLeftAsItIs)
{
    constexpr std::uintmax_t size = std::uintmax_t(3) << 30;
    for (const char* huge : {"SENTENCES.ES", "SENTENCESBACKUP.ES"}) {
        db.reset();
        fs::remove_all(folder());
        fs::create_directories(folder());
        db = std::make_unique<TVclErgoDatabase>(folder().string());
        write("SENTENCES.ES", twoGroups);
        write("SENTENCESBACKUP.ES", twoGroups);
        fs::resize_file(file(huge), size);
        messages.clear();
        auto library = open();
        const QString refused = QString::fromUtf8("No se pudo leer el archivo '%1': el archivo superó el tamaño "
                                                  "máximo permitido.")
                                    .arg(QString::fromStdString(file(huge).string()));
        EXPECT_EQ(messages, QStringList{refused}) << huge;
        EXPECT_EQ(library->rowCount(), huge == std::string("SENTENCES.ES") ? 0 : 2) << huge;
        EXPECT_EQ(fs::file_size(file(huge)), size) << huge;
        EXPECT_FALSE(fs::exists(file(std::string(huge) + ".damaged"))) << huge;
    }
}

TEST_F(PhraseLibraryTest, LabelsAreCleanedInTheFileAndComeBackSo)
{
    {
        auto library = open();
        QStandardItem* group = library->addGroup();
        library->setLabel(group, "A&B");
        QStandardItem* phrase = library->addPhrase(group);
        library->setPhrase(phrase, "QT>0,44 <\"x'\"", "{\\rtf1 QT > 0,44 & \"alto\"\\par\r\n}");
    }
    auto library = open();
    const QModelIndex group = library->index(0, 0);
    EXPECT_EQ(group.data().toString(), "A y B");
    const QModelIndex phrase = library->index(0, 0, group);
    EXPECT_EQ(phrase.data().toString(), "QTMayor 0,44 Menor  x  ");
    // Phrase texts are written unchanged.
    EXPECT_EQ(phrase.data(PhraseLibrary::PhraseRole).toByteArray(), "{\\rtf1 QT > 0,44 & \"alto\"\\par\r\n}");
}

// Whatever a physician types comes back from the file: symbols, the micro
// sign, fractions and letters of other alphabets, in labels and phrases.
TEST_F(PhraseLibraryTest, EveryTypedCharacterSurvivesSaveAndLoad)
{
    const QString groupLabel = QString::fromUtf8("Intervalos ½ · Ωmega");
    const QString phraseLabel = QString::fromUtf8("QTc ≥ 450 ms, 5 µV, ½ — Лев ë");
    const std::string rtf = "{\\rtf1\\ansi QTc \\u8805? 450 ms\\par\r\n}";
    {
        auto library = open();
        QStandardItem* group = library->addGroup();
        library->setLabel(group, groupLabel);
        library->setPhrase(library->addPhrase(group), phraseLabel, rtf);
    }
    EXPECT_NE(read("SENTENCES.ES").find("encoding=\"UTF-8\""), std::string::npos);
    auto library = open();
    const QModelIndex group = library->index(0, 0);
    EXPECT_EQ(group.data().toString(), groupLabel);
    const QModelIndex phrase = library->index(0, 0, group);
    EXPECT_EQ(phrase.data().toString(), phraseLabel);
    EXPECT_EQ(phrase.data(PhraseLibrary::PhraseRole).toByteArray().toStdString(), rtf);
}

// Libraries written before, in ISO-8859-1 with their declaration, or with
// no declaration at all, still read.
TEST_F(PhraseLibraryTest, LibrariesWrittenAsLatin1StillRead)
{
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"declared", twoGroups},
        {"undeclared", std::string(twoGroups).substr(std::string(twoGroups).find('\n') + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("SENTENCES.ES", c.text);
        auto library = open();
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_EQ(labels(*library), (QStringList{"Ritmo", QString::fromUtf8("Conducción")}));
    }
}

// Counts the icons the style is asked for.
class IconCountingStyle : public QProxyStyle {
public:
    explicit IconCountingStyle(QStyle* base) : QProxyStyle(base) {}
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        ++requests;
        return QProxyStyle::standardIcon(icon, option, widget);
    }
    mutable int requests = 0;
};

// A large library costs a style request per kind of node, not per node.
TEST_F(PhraseLibraryTest, NodesShareOneIconOfTheirKind)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sentences version=\"1\">\n";
    for (int g = 0; g < 300; ++g)
        text += "<item label=\"G" + std::to_string(g) + "\" imageIndex=\"0\"><item label=\"F\" imageIndex=\"1\" "
                "phrase=\"{\\rtf1 x\\par}\"/></item>\n";
    text += "</sentences>\n";
    write("SENTENCES.ES", text);
    const QString previous = QApplication::style()->name();
    auto* counting = new IconCountingStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setStyle(counting);
    int requests = 0;
    {
        auto library = open();
        requests = counting->requests;
        ASSERT_EQ(library->rowCount(), 300);
        library->setLabel(library->addGroup(), "Nuevo");
        EXPECT_EQ(counting->requests, requests) << "new nodes take the shared icons too";
        EXPECT_FALSE(library->item(0)->icon().isNull());
        EXPECT_FALSE(library->item(0)->child(0)->icon().isNull());
    }
    QApplication::setStyle(QStyleFactory::create(previous));
    EXPECT_LE(requests, 2);
}

TEST_F(PhraseLibraryTest, LanguageCodesCompareWithoutCase)
{
    write("SENTENCES.pt", twoGroups);
    auto lower = open("pt");
    auto upper = open("PT");
    EXPECT_EQ(lower.get(), upper.get()) << "one library per language";
    EXPECT_EQ(upper->libraryFile(), file("SENTENCES.pt").string());
    EXPECT_EQ(upper->rowCount(), 2);
    EXPECT_FALSE(fs::exists(file("SENTENCES.PT")));
    // A language without a file gets one named with the code in capitals.
    auto english = open("en");
    EXPECT_EQ(english->libraryFile(), file("SENTENCES.EN").string());
}

// One library for every window of a language: an edit made through one
// holder is there for the other, and each change is written once.
TEST_F(PhraseLibraryTest, HoldersShareOneLibraryThatSavesOnChangeOnly)
{
    auto first = open();
    auto second = open();
    ASSERT_EQ(first.get(), second.get());
    first->setLabel(first->addGroup(), "Ritmo");
    second->setLabel(second->addGroup(), "Eje");
    EXPECT_EQ(labels(*first), (QStringList{"Ritmo", "Eje"}));
    EXPECT_NE(read("SENTENCES.ES").find("label=\"Eje\""), std::string::npos);
    // Another program rewrites the file, "Eje" replaced by "Conducción": no
    // idle save of ours comes over it.
    std::string rewrite = read("SENTENCES.ES");
    const std::size_t axis = rewrite.find("\t<item label=\"Eje\"");
    ASSERT_NE(axis, std::string::npos) << rewrite;
    rewrite.replace(axis, rewrite.find('\n', axis) + 1 - axis,
                    "\t<item label=\"Conducci\xC3\xB3n\" imageIndex=\"0\" />\n");
    write("SENTENCES.ES", rewrite);
    QApplication::processEvents();
    EXPECT_EQ(read("SENTENCES.ES"), rewrite);

    // An in-place rename (the tree's own edit) is written at once, over
    // what the file holds then: "Eje", which the rewrite removed, stays
    // removed.
    first->setData(first->index(0, 0), "Ritmo cardiaco");
    first.reset();
    second.reset();
    auto library = open();
    EXPECT_EQ(labels(*library), (QStringList{"Ritmo cardiaco", QString::fromUtf8("Conducción")}));
}

TEST_F(PhraseLibraryTest, MovesKeepGroupsAndPhrasesApart)
{
    write("SENTENCES.ES", twoGroups);
    auto library = open();
    auto item = [&](int group, int phrase = -1) {
        QStandardItem* g = library->item(group);
        return phrase < 0 ? g : g->child(phrase);
    };
    QStandardItem* fa = item(0, 1);
    QStandardItem* brd = item(1, 0);
    QStandardItem* conduction = item(1);

    EXPECT_FALSE(library->moveDown(fa)) << "the next node is a group";
    EXPECT_TRUE(library->moveUp(fa));
    EXPECT_EQ(labels(*library, item(0)->index()), (QStringList{"FA", "Sinusal"}));
    EXPECT_TRUE(library->moveDown(fa));
    EXPECT_EQ(labels(*library, item(0)->index()), (QStringList{"Sinusal", "FA"}));

    // A phrase dropped on a phrase goes in front of it, in its group.
    EXPECT_TRUE(library->moveInFront(brd, item(0, 0)));
    EXPECT_EQ(labels(*library, item(0)->index()), (QStringList{"BRD", "Sinusal", "FA"}));
    // A phrase dropped on a group goes to the end of that group.
    EXPECT_TRUE(library->moveInFront(brd, conduction));
    EXPECT_EQ(labels(*library, conduction->index()), QStringList{"BRD"});
    // A group dropped on a phrase goes in front of the phrase's group.
    EXPECT_TRUE(library->moveInFront(conduction, item(0, 1)));
    EXPECT_EQ(labels(*library), (QStringList{QString::fromUtf8("Conducción"), "Ritmo"}));
    // Empty space: a group goes last; a phrase stays where it is.
    EXPECT_TRUE(library->moveInFront(conduction, nullptr));
    EXPECT_EQ(labels(*library), (QStringList{"Ritmo", QString::fromUtf8("Conducción")}));
    EXPECT_FALSE(library->moveInFront(brd, nullptr));

    // Every move was written: the file reads back as the tree is.
    library.reset();
    auto reread = open();
    EXPECT_EQ(labels(*reread), (QStringList{"Ritmo", QString::fromUtf8("Conducción")}));
    EXPECT_EQ(labels(*reread, reread->index(0, 0)), (QStringList{"Sinusal", "FA"}));
    EXPECT_TRUE(messages.isEmpty());
}


// Two phrases of one group, or two groups, never take one label: the
// physician tells them apart by it. The label is refused as the file would
// hold it, whatever its case and blanks, before anything changes.
TEST_F(PhraseLibraryTest, ALabelAnotherNodeOfTheSameParentHasIsRefused)
{
    write("SENTENCES.ES", twoGroups);
    auto library = open();
    QStandardItem* rhythm = library->item(0);
    QStandardItem* fa = rhythm->child(1);
    QStandardItem* brd = library->item(1)->child(0);
    const std::string stored = read("SENTENCES.ES");
    const struct {
        const char* name;
        QStandardItem* node;
        bool withText;
        const char* label;
        const char* refusal;
    } cases[] = {
        {"a phrase's label", fa, true, "Sinusal", "Ya hay una frase «Sinusal» en este grupo: elija otro título."},
        {"in other case, with blanks", fa, false, " sinusal ", "Ya hay una frase «sinusal» en este grupo: elija otro título."},
        {"a group's label", rhythm, false, "CONDUCCIÓN",
         "Ya hay un grupo «CONDUCCIÓN» en la lista de frases: elija otro nombre."},
        {"a label of another group", brd, true, "Sinusal", ""},
        {"its own label", fa, true, "FA", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = c.node->text();
        std::string refusal;
        try {
            if (c.withText)
                library->setPhrase(c.node, QString::fromUtf8(c.label), "{\\rtf1 x\\par}");
            else
                library->setLabel(c.node, QString::fromUtf8(c.label));
        } catch (const TextError& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, c.refusal);
        if (*c.refusal) {
            EXPECT_EQ(c.node->text(), before);
            EXPECT_EQ(read("SENTENCES.ES"), stored);
        }
    }
}

}  // namespace

// On a file system whose rename answers any flag with EINVAL and that has
// no hard links (a network share), a phrase save lands, with its backup,
// and reads back.
TEST_F(PhraseLibraryTest, APhraseSaveLandsWithoutRenameFlags)
{
    writeSteps::refuseRenameFlags(true);
    writeSteps::refuseLinks(true);
    {
        auto library = open();
        library->setLabel(library->addGroup(), "Ritmo");
        library->setLabel(library->addGroup(), "Eje");
    }
    writeSteps::refuseRenameFlags(false);
    writeSteps::refuseLinks(false);
    EXPECT_NE(read("SENTENCES.ES").find("label=\"Eje\""), std::string::npos);
    auto library = open();
    EXPECT_EQ(labels(*library), (QStringList{"Ritmo", "Eje"}));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
}
