/*
 * Tests the startup dialogs: the pre-study device picker, the screen-resolution warning and the
 * catalogue-based translator. A global test environment creates one QApplication for the whole
 * binary. The fixture gives each test a scratch data folder, a fresh database set as the
 * program-wide ergoDatabase, and the Spanish catalogue. The dialogs keep their settings in that
 * global database, so it must be set before any dialog is built and cleared when the fixture ends.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormPreStudyDialog.h"
#include "dialogs/TFormScreenRes.h"
#include "platform/MessageCatalogue.h"
#include "study/TVclErgoDatabase.h"
#include "support/ProgramLanguageGuard.h"
#include "support/ScratchEnvironment.h"

namespace {

class ApplicationForStartupDialogs : public ::testing::Environment {
public:
    void SetUp() override
    {
        // These are static because QApplication keeps references to argc and argv for its whole
        // life.
        static int argc = 1;
        static char name[] = "test_dialogs";
        static char* argv[] = {name, nullptr};
        // A QApplication is created only if none exists yet.
        if (QApplication::instance() == nullptr)
            new QApplication(argc, argv);
    }
    void TearDown() override { delete QApplication::instance(); }
};

// Registered during static initialisation; gtest takes ownership of the environment and calls
// SetUp before the first test.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ApplicationForStartupDialogs);

// A database in scratch folders, set as the program's one database.
class StartupDialogsTest : public ::testing::Test {
protected:
    StartupDialogsTest()
    {
        std::filesystem::create_directories(env.dataHome() / "Ostelmar" / "HeltrixECGPortatil");
        database = std::make_unique<TVclErgoDatabase>();
        ergoDatabase = database.get();
        MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
        CatalogueTranslator::install();
        CatalogueTranslator::setProgramLanguage("es");
    }
    // Member destructors run after this body, so the global pointer is cleared before the database
    // it points to is destroyed.
    ~StartupDialogsTest() override
    {
        ergoDatabase = nullptr;
        CatalogueTranslator::setProgramLanguage("es");
    }

    // value starts empty, so a key that the call leaves unfilled reads as "".
    std::string setting(const char* key)
    {
        std::string value;
        database->getConfigString(key, value);
        return value;
    }

    // Declared first, so it is built first and destroyed last, after the environment and the
    // database.
    ProgramLanguageGuard language;
    ScratchEnvironment env;
    std::unique_ptr<TVclErgoDatabase> database;
};

TEST_F(StartupDialogsTest, PreStudyDialogPreselectsTheDeviceChosenLast)
{
    struct Case {
        const char* stored;
        int preselected;
    };
    // The stored name matches regardless of case; an unknown or empty name falls back to the first
    // device.
    for (const Case& c : {Case{"KORIN ECG 0047", 1}, Case{"korin ecg 0047", 1}, Case{"KORIN ECG 0099", 0},
                          Case{"", 0}}) {
        database->setConfigString("port/name", c.stored);
        TFormPreStudyDialog dialog;
        dialog.setDevices({"KORIN ECG 0012", "KORIN ECG 0047"});
        dialog.show();
        QApplication::processEvents();
        EXPECT_EQ(dialog.cbPort->count(), 2);
        EXPECT_EQ(dialog.cbPort->currentIndex(), c.preselected) << c.stored;
        // Accepts focus on OK, or no focused widget at all when the window gets no focus.
        EXPECT_TRUE(dialog.btOk->hasFocus() || !QApplication::focusWidget()) << c.stored;
        QTest::mouseClick(dialog.btOk, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // Accepting stores whichever device is shown.
        EXPECT_EQ(setting("port/name"), c.preselected == 1 ? "KORIN ECG 0047" : "KORIN ECG 0012") << c.stored;
    }
}

TEST_F(StartupDialogsTest, PreStudyDialogChoiceIsKeptOnlyOnContinue)
{
    database->setConfigString("port/name", "KORIN ECG 0012");
    TFormPreStudyDialog dialog;
    // Before setDevices the combo holds the entries built into the form.
    EXPECT_EQ(dialog.cbPort->count(), 8);  // the designed entries, before the first use
    dialog.setDevices({"KORIN ECG 0012", "KORIN ECG 0047", "KORIN ECG 0050"});
    dialog.show();
    dialog.cbPort->setCurrentIndex(2);
    QTest::mouseClick(dialog.btCancel, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(setting("port/name"), "KORIN ECG 0012");

    dialog.show();
    // Reopening after Cancel goes back to the stored device at index 0.
    EXPECT_EQ(dialog.cbPort->currentIndex(), 0);
    dialog.cbPort->setCurrentIndex(2);
    QTest::keyClick(dialog.cbPort, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(setting("port/name"), "KORIN ECG 0050");

    // An empty list writes nothing.
    dialog.clearPorts();
    dialog.show();
    QTest::mouseClick(dialog.btOk, Qt::LeftButton);
    EXPECT_EQ(setting("port/name"), "KORIN ECG 0050");
    EXPECT_FALSE(dialog.checkClassification->isVisibleTo(&dialog));
}

TEST_F(StartupDialogsTest, ResolutionWarningShowsTheScreenAndSwitchesItselfOffOnlyWhenAsked)
{
    TFormScreenRes warning(nullptr, QSize(1024, 576));
    EXPECT_EQ(warning.lbRes->text().toStdString(), "1024 x 576");
    EXPECT_EQ(warning.windowTitle().toStdString(), "Resolución de pantalla");
    EXPECT_TRUE(warning.windowFlags() & Qt::WindowStaysOnTopHint);

    warning.show();
    QTest::mouseClick(warning.btOk, Qt::LeftButton);
    EXPECT_EQ(warning.result(), QDialog::Accepted);
    // off starts true, so reading false shows that OK really wrote the setting.
    bool off = true;
    database->getConfigBool("show/resWarning", off);
    EXPECT_FALSE(off);

    warning.show();
    warning.cbDisable->setChecked(true);
    QTest::mouseClick(warning.btOk, Qt::LeftButton);
    EXPECT_EQ(setting("show/resWarning"), "1");

    // Leaving the box clear later keeps the earlier "1".
    warning.show();
    warning.cbDisable->setChecked(false);
    QTest::mouseClick(warning.btOk, Qt::LeftButton);
    EXPECT_EQ(setting("show/resWarning"), "1");
}

TEST_F(StartupDialogsTest, TranslatorLooksTextsUpByTheirSpanishSourceWhateverTheContext)
{
    // The lookup ignores the context and matches by Spanish source text.
    CatalogueTranslator::setProgramLanguage("en");
    EXPECT_EQ(QCoreApplication::translate("AnyContext", "Cancelar").toStdString(), "Cancel");
    EXPECT_EQ(QCoreApplication::translate("OtherContext", "Dispositivo:").toStdString(), "Device:");
    // A text without a translation stays in Spanish.
    EXPECT_EQ(QCoreApplication::translate("AnyContext", "Texto sin traducción").toStdString(), "Texto sin traducción");

    // Open windows retranslate from their Spanish sources at each switch.
    TFormScreenRes warning(nullptr, QSize(800, 600));
    TFormPreStudyDialog dialog;
    warning.show();
    dialog.show();
    EXPECT_EQ(warning.cbDisable->text().toStdString(), "Do not show again");
    EXPECT_EQ(dialog.btOk->text().toStdString(), "Continue");
    CatalogueTranslator::setProgramLanguage("pt");
    // processEvents delivers the language change to the open windows before their texts are read.
    QApplication::processEvents();
    EXPECT_EQ(warning.cbDisable->text().toStdString(), "Não mostrar novamente");
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Atenção - Novo Estudo");
    // An empty language restores the Spanish source texts.
    CatalogueTranslator::setProgramLanguage("");
    QApplication::processEvents();
    EXPECT_EQ(warning.cbDisable->text().toStdString(), "No volver a mostrar");
    EXPECT_EQ(dialog.Label1->text().toStdString(), "Dispositivo:");
    // Text that is not translated, such as the resolution, survives every switch.
    EXPECT_EQ(warning.lbRes->text().toStdString(), "800 x 600");
}

} // namespace
