/*
 * Tests the event editor dialog and the description history file it keeps in its history folder.
 * The fixture's scratch environment exists before the editor is built, so historyFolder points
 * inside it; historyBytes reads the history file back as raw bytes. run puts a handler at the
 * front of the answerer's dialog queue and runs the editor modally; once the editor is shown, the
 * answerer's timer hands it to the handler, which fills it in and closes it. Times are fractions
 * of a day, so 65 seconds is 65 / 86400.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../platform/BoundedChild.h"
#include "DialogTestSupport.h"
#include "dialogs/TFormEventEditor.h"

namespace {

class EventEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        editor = std::make_unique<TFormEventEditor>();
        // The folder is taken from the editor, which is built after the scratch environment.
        folder = std::filesystem::path(editor->historyFolder);
    }

    std::string historyBytes()
    {
        // A history file that does not exist gives an empty string.
        std::ifstream in(folder / "EVENTDESCRIPTIONS.AC", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Shows the editor as a caller does and lets the operator act on it.
    int run(const std::function<void(TFormEventEditor&)>& operate)
    {
        // Put at the front, this handler runs before any handler the test queued earlier, such as
        // the second look at the dialog queued by the bad-time test.
        answerer.dialogHandlers.push_front([this, operate](QDialog*) { operate(*editor); });
        // exec blocks until the handler closes the editor, then returns Accepted or Rejected.
        return editor->exec();
    }

    static void type(TFormEventEditor& e, const QString& description)
    {
        e.comboHistorial->lineEdit()->selectAll();
        e.comboHistorial->lineEdit()->insert(description); // keyClicks takes ASCII only
    }

    ScratchEnvironment scratch;
    ModalAnswerer answerer;
    std::unique_ptr<TFormEventEditor> editor;
    std::filesystem::path folder;
};

} // namespace

TEST_F(EventEditorTest, FirstDescriptionCreatesTheHistoryAndKeepsItOnceSorted)
{
    ASSERT_FALSE(std::filesystem::exists(folder)) << "a fresh station has no history folder";
    editor->start = 0.0;
    // 65 seconds after a start of 0 shows as 00:01:05.
    editor->end = 65.0 / 86400.0;
    int result = run([](TFormEventEditor& e) {
        EXPECT_EQ(e.edStartTime->text(), "00:00:00");
        EXPECT_EQ(e.edEndTime->text(), "00:01:05");
        type(e, "Arritmia");
        // The third action button gives action 2.
        e.rbActions[2]->setChecked(true);
        QTest::mouseClick(e.btOK, Qt::LeftButton);
    });
    ASSERT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(editor->description, "Arritmia");
    EXPECT_EQ(editor->action, 2);
    // The first description creates the folder and the file: one line ending in CR LF.
    EXPECT_EQ(historyBytes(), "Arritmia\r\n");

    // "arritmia" differs from "Arritmia" only in case and is not added, so the file ends with
    // three lines.
    for (const QString& d : {QString("arritmia"), QString("Depresión ST"), QString("Angor")})
        run([d](TFormEventEditor& e) {
            type(e, d);
            QTest::mouseClick(e.btOK, Qt::LeftButton);
        });
    // Sorted, once each ignoring case, in the 8-bit code page with CR LF.
    EXPECT_EQ(historyBytes(), "Angor\r\nArritmia\r\nDepresi\xf3n ST\r\n");
}

TEST_F(EventEditorTest, HistoryInAnyOrderIsShownSorted)
{
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "EVENTDESCRIPTIONS.AC", std::ios::binary) << "Zeta\r\nalfa\r\nBeta\r\n";
    run([](TFormEventEditor& e) {
        QStringList items;
        for (int i = 0; i < e.comboHistorial->count(); ++i)
            items << e.comboHistorial->itemText(i);
        // The file's unsorted lines are shown sorted without regard to case: alfa, Beta, Zeta.
        EXPECT_EQ(items, QStringList({"alfa", "Beta", "Zeta"}));
        type(e, "Gamma");
        QTest::mouseClick(e.btOK, Qt::LeftButton);
    });
    // The new description takes its sorted place, and the whole file is written back sorted.
    EXPECT_EQ(historyBytes(), "alfa\r\nBeta\r\nGamma\r\nZeta\r\n");
}

TEST_F(EventEditorTest, ABadTimeIsRefusedAndTheDialogStays)
{
    editor->start = 10.0 / 86400.0;
    editor->end = 20.0 / 86400.0;
    bool stayed = false;
    // The second look at the dialog comes after the message has been answered.
    answerer.dialogHandlers.push_back([&](QDialog*) {
        stayed = editor->isVisible();
        editor->edEndTime->setText("00:00:30");
        QTest::mouseClick(editor->btOK, Qt::LeftButton);
    });
    // The OK click is posted through a zero-delay timer, so it runs after this handler returns;
    // the answerer is then no longer busy and can answer the message box that the bad time opens.
    int result = run([&](TFormEventEditor& e) {
        type(e, "Extrasístole");
        e.edEndTime->setText("99:99:99");
        QTimer::singleShot(0, e.btOK, [&e] { QTest::mouseClick(e.btOK, Qt::LeftButton); });
    });
    EXPECT_TRUE(stayed);
    ASSERT_EQ(answerer.messages.size(), 1);
    EXPECT_TRUE(answerer.messages[0].contains("99:99:99"));
    EXPECT_EQ(result, QDialog::Accepted);
    // The corrected end time of 00:00:30 is stored as 30 / 86400.
    EXPECT_NEAR(editor->end * 86400.0, 30.0, 1e-6);
    EXPECT_EQ(historyBytes(), "Extras\xedstole\r\n");
}

// A history of a million lines, or of megabytes of empty lines, opens the
// editor small and quick: the head of the file is read, its first
// descriptions shown, and a new description keeps what was shown.
TEST_F(EventEditorTest, HugeHistoriesAreReadOnlyInTheirHead)
{
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::string content;
        int shown;
    };
    std::string millionLines;
    // Each line, such as "Evento 1000000\r\n", is 16 bytes, about 16 MB in all.
    for (int i = 0; i < 1000000; ++i)
        millionLines += "Evento " + std::to_string(1000000 + i) + "\r\n";
    const Case cases[] = {
        {"a million descriptions", millionLines, TFormEventEditor::maxHistoryLines},
        {"fifty megabytes of newlines", std::string(50 << 20, '\n'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(folder / "EVENTDESCRIPTIONS.AC", std::ios::binary) << c.content;
        // The body runs through runBounded with a limit of 128 << 20 bytes; finished reports
        // whether it completed, and text is the string the body returned.
        const BoundedResult r = runBounded([&] {
            editor->show();
            const int shown = editor->comboHistorial->count();
            const QString first = shown > 0 ? editor->comboHistorial->itemText(0) : QString();
            editor->hide();
            return std::to_string(shown) + " " + first.toStdString();
        }, 128LL << 20);
        ASSERT_TRUE(r.finished) << r;
        // The expected text is the number of entries shown, then the first entry, or an empty name
        // when none is shown.
        EXPECT_EQ(r.text, std::to_string(c.shown) + (c.shown > 0 ? " Evento 1000000" : " "));
    }

    // What is shown is what a new description is added to.
    std::ofstream(folder / "EVENTDESCRIPTIONS.AC", std::ios::binary) << millionLines;
    run([](TFormEventEditor& e) {
        type(e, "Angor");
        QTest::mouseClick(e.btOK, Qt::LeftButton);
    });
    const std::string written = historyBytes();
    // "Angor" sorts before "Evento", so the file must start with it; rfind from position 0 finds
    // only a prefix.
    EXPECT_EQ(written.rfind("Angor\r\nEvento 1000000\r\n", 0), 0u);
    // One more line than was shown: the shown head plus the new description, with the rest of the
    // file dropped.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), TFormEventEditor::maxHistoryLines + 1);
}

// The history keeps the stations' 8-bit code page: a description with a
// character it lacks is refused with a message naming it, never stored as "?".
TEST_F(EventEditorTest, CharactersTheHistoryCannotKeepAreRefused)
{
    bool stayed = false;
    // This second look happens after the refusal message has been answered; it enters a
    // description the code page can hold.
    answerer.dialogHandlers.push_back([&](QDialog*) {
        stayed = editor->isVisible();
        type(*editor, "Elevación ST");
        QTest::mouseClick(editor->btOK, Qt::LeftButton);
    });
    const int result = run([&](TFormEventEditor& e) {
        // Neither character in this description exists in the history's code page.
        type(e, QString::fromUtf8("\u0394 ST \u2265 2 mm"));
        QTimer::singleShot(0, e.btOK, [&e] { QTest::mouseClick(e.btOK, Qt::LeftButton); });
    });
    EXPECT_TRUE(stayed);
    ASSERT_EQ(answerer.messages.size(), 1);
    // The message names the two refused characters together.
    EXPECT_TRUE(answerer.messages[0].contains(QString::fromUtf8("\u0394\u2265"))) << answerer.messages[0].toStdString();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(editor->description, QString::fromUtf8("Elevación ST"));
    EXPECT_EQ(historyBytes(), "Elevaci\xf3n ST\r\n");
}

TEST_F(EventEditorTest, CancelTakesTheDescriptionButLeavesTheHistory)
{
    // A description set before running is the text the editor starts with.
    editor->description = "previa";
    int result = run([](TFormEventEditor& e) {
        EXPECT_EQ(e.comboHistorial->currentText(), "previa");
        type(e, "Cambiada");
        QTest::mouseClick(e.btCancel, Qt::LeftButton);
    });
    // Cancel still copies the typed text into description, but writes no history file.
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(editor->description, "Cambiada");
    EXPECT_FALSE(std::filesystem::exists(folder / "EVENTDESCRIPTIONS.AC"));
}
