#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DialogTestSupport.h"
#include "dialogs/TFormEventEditor.h"

namespace {

class EventEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        editor = std::make_unique<TFormEventEditor>();
        folder = std::filesystem::path(editor->historyFolder);
    }

    std::string historyBytes()
    {
        std::ifstream in(folder / "EVENTDESCRIPTIONS.AC", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Shows the editor as a caller does and lets the operator act on it.
    int run(const std::function<void(TFormEventEditor&)>& operate)
    {
        answerer.dialogHandlers.push_front([this, operate](QDialog*) { operate(*editor); });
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
    editor->end = 65.0 / 86400.0;
    int result = run([](TFormEventEditor& e) {
        EXPECT_EQ(e.edStartTime->text(), "00:00:00");
        EXPECT_EQ(e.edEndTime->text(), "00:01:05");
        type(e, "Arritmia");
        e.rbActions[2]->setChecked(true);
        QTest::mouseClick(e.btOK, Qt::LeftButton);
    });
    ASSERT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(editor->description, "Arritmia");
    EXPECT_EQ(editor->action, 2);
    EXPECT_EQ(historyBytes(), "Arritmia\r\n");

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
        EXPECT_EQ(items, QStringList({"alfa", "Beta", "Zeta"}));
        type(e, "Gamma");
        QTest::mouseClick(e.btOK, Qt::LeftButton);
    });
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
    int result = run([&](TFormEventEditor& e) {
        type(e, "Extrasístole");
        e.edEndTime->setText("99:99:99");
        QTimer::singleShot(0, e.btOK, [&e] { QTest::mouseClick(e.btOK, Qt::LeftButton); });
    });
    EXPECT_TRUE(stayed);
    ASSERT_EQ(answerer.messages.size(), 1);
    EXPECT_TRUE(answerer.messages[0].contains("99:99:99"));
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_NEAR(editor->end * 86400.0, 30.0, 1e-6);
    EXPECT_EQ(historyBytes(), "Extras\xedstole\r\n");
}

TEST_F(EventEditorTest, CancelTakesTheDescriptionButLeavesTheHistory)
{
    editor->description = "previa";
    int result = run([](TFormEventEditor& e) {
        EXPECT_EQ(e.comboHistorial->currentText(), "previa");
        type(e, "Cambiada");
        QTest::mouseClick(e.btCancel, Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(editor->description, "Cambiada");
    EXPECT_FALSE(std::filesystem::exists(folder / "EVENTDESCRIPTIONS.AC"));
}
