/*
 * Tests the main window's actions, menus, start page, start-up messages and study handling through
 * the members it exposes. MainFormTest builds a new TMainForm for each test. Its helpers read the
 * visible menu captions, add a FakeStudyWindow and check whether the stacked widget shows the
 * start page. Before building the form, tests set settings in DatabaseSettings and replace static
 * hooks such as screenSize and makePortFinder; afterwards they replace action handlers with
 * setActionHandler. They answer modal dialogs with onNextModal and use QTest::qWaitFor to wait for
 * work the form posts to the event loop after it is shown. The trace lines written for clicks are
 * checked through traceText.
 */
#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <ctime>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>

#include "MainFormTestSupport.h"
#include "AppTestSupport.h"
#include "ShownMessages.h"
#include "acquisition/BluetoothDeviceListMaker.h"
#include "analysis/TBeatClassification.h"
#include "app/TFrameHome.h"
#include "dialogs/TFormPreStudyDialog.h"
#include "dialogs/TFormScreenRes.h"
#include "platform/ChangeJournal.h"
#include "platform/Paths.h"
#include "platform/Sha256.h"
#include "support/JournalOfTheLandedBuild.h"
#include "study/DatabaseSettings.h"
#include "study/TVclErgoDatabase.h"

namespace {

// Every helper except makeForm is static, so tests pass the form to them explicitly.
class MainFormTest : public AppTest {
protected:
    std::unique_ptr<TMainForm> makeForm()
    {
        // Each call builds a new form; the fixed size gives the same layout to the checks and
        // pictures that follow.
        auto form = std::make_unique<TMainForm>();
        form->resize(1100, 700);
        return form;
    }

    // The captions of a menu's items the operator sees ("-" for a separator).
    static std::vector<std::string> visibleItems(QMenu* menu)
    {
        std::vector<std::string> items;
        // Invisible actions are skipped so the list matches what the operator sees; separators
        // stay in place as "-".
        for (QAction* action : menu->actions()) {
            if (!action->isVisible())
                continue;
            if (action->isSeparator())
                items.push_back("-");
            else
                items.push_back(action->text().toStdString());
        }
        return items;
    }

    // Returns null if no menu has that object name.
    static QMenu* menu(TMainForm& form, const char* name) { return form.findChild<QMenu*>(name); }

    // Adds a study window and lets the event loop settle.
    static FakeStudyWindow* addStudy(TMainForm& form)
    {
        auto* window = new FakeStudyWindow;
        form.addStudyWindow(window);
        // Processing events lets the form react to the new sub-window, for example by leaving the
        // start page, before the test checks it.
        QApplication::processEvents();
        return window;
    }

    static bool homeShown(TMainForm& form)
    {
        // Takes the first stacked widget found under the form; the start page counts as shown when
        // that stack's current page is FrameHome.
        auto* stack = form.findChild<QStackedWidget*>();
        return stack->currentWidget() == form.FrameHome;
    }
};

TEST_F(MainFormTest, ActionsAreShownAndHiddenAsTheProgramOffersThem)
{
    auto form = makeForm();
    // Every name here must exist and be visible; a missing action stops that check at once through
    // ASSERT_NE.
    const std::set<std::string> shown = {
        "FileNew", "FileOpen", "FileClose", "FileSaveReport", "FilePrintReport", "FileOrganizer", "FileExit",
        "StudyData", "ShowECG", "ShowConclusion", "ShowReport", "WindowTileHorizontal1", "ConfigInstitutionData",
        "ConfigFilter", "ConfigColorCode", "ConfigLanguage", "HelpContents", "HelpIndex", "HelpAbout"};
    // These actions exist but are hidden.
    const std::set<std::string> hidden = {
        "FileCopyAndLoad", "RiskFactor", "StudyUpdateResults", "StudyReprocess", "ShowData", "ShowCompressedECG",
        "ShowClassification", "ShowArrhythmia", "ShowAverages", "ShowGraphics", "ShowTables", "ShowEvents",
        "ActionNextView", "ActionPreviousView", "ActionShowToolbar", "ConfigProtocols", "ConfigWorkingUnits",
        "ConfigAnalysis", "ConfigRecordingSource", "ConfigController", "ConfigECGGain", "ConfigSTCalc",
        "ConfigCapture", "ConfigAutoUpdateResults"};
    for (const std::string& name : shown) {
        QAction* action = form->action(QString::fromStdString(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_TRUE(action->isVisible()) << name;
    }
    for (const std::string& name : hidden) {
        QAction* action = form->action(QString::fromStdString(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_FALSE(action->isVisible()) << name;
    }
    // The index item is visible yet must stay disabled.
    EXPECT_FALSE(form->action("HelpIndex")->isEnabled());

    struct Caption {
        const char* action;
        const char* text;
        const char* shortcut;
    };
    // An empty shortcut string means the action has no key sequence, as for ConfigFilter.
    for (const Caption& c : {Caption{"FileNew", "&Nuevo estudio", "Ctrl+N"}, Caption{"FileOpen", "&Abrir estudio", "Ctrl+A"},
                             Caption{"FileSaveReport", "&Guardar informe", "Ctrl+G"},
                             Caption{"FilePrintReport", "&Imprimir informe", "Ctrl+I"},
                             Caption{"FileOrganizer", "&Organizador de estudios...", "Ctrl+O"},
                             Caption{"StudyData", "Datos del estudio...", "F2"}, Caption{"ShowECG", "ECG", "F3"},
                             Caption{"ShowReport", "Informe", "F9"}, Caption{"HelpContents", "&Contenido", "F1"},
                             Caption{"ConfigFilter", "Filtros de ECG...", ""}}) {
        QAction* action = form->action(c.action);
        EXPECT_EQ(action->text().toStdString(), c.text) << c.action;
        EXPECT_EQ(action->shortcut().toString().toStdString(), c.shortcut) << c.action;
    }
    // The tool button shows the action's own caption; the status bar its long hint.
    EXPECT_EQ(form->action("StudyData")->iconText().toStdString(), "Datos del estudio");
    EXPECT_EQ(form->action("FileNew")->statusTip().toStdString(), "Inicia un nuevo estudio de ergometría");
    EXPECT_EQ(form->action("FileNew")->toolTip().toStdString(), "Nuevo estudio");
}

TEST_F(MainFormTest, MenusListTheirVisibleItemsInOrder)
{
    auto form = makeForm();
    EXPECT_EQ(visibleItems(menu(*form, "Archivo1")),
              (std::vector<std::string>{"&Nuevo estudio", "&Abrir estudio", "&Cerrar estudio", "-",
                                        "&Guardar informe", "&Imprimir informe", "-", "&Organizador de estudios...",
                                        "-", "Salir"}));
    EXPECT_EQ(visibleItems(menu(*form, "Estudio1")), (std::vector<std::string>{"Datos del estudio..."}));
    const std::vector<std::string> view = visibleItems(menu(*form, "Ver1"));
    EXPECT_EQ(view.front(), "ECG");
    EXPECT_NE(std::find(view.begin(), view.end(), "Conclusiones del estudio"), view.end());
    EXPECT_NE(std::find(view.begin(), view.end(), "Informe"), view.end());
    EXPECT_EQ(view.back(), "Distribución Horizontal");
    const std::vector<std::string> config = visibleItems(menu(*form, "Configurar1"));
    // Only the first five items are fixed; the later items of the configuration menu are not
    // checked.
    EXPECT_EQ(std::vector<std::string>(config.begin(), config.begin() + 5),
              (std::vector<std::string>{"Datos institucionales...", "Filtros de ECG...", "Colores de latidos...",
                                        "Lenguaje...", "Tablas de Referencias"}));
    EXPECT_EQ(visibleItems(menu(*form, "TablasdeReferencias1")),
              (std::vector<std::string>{"Convenios...", "Médicos responsables...", "Médicos Solicitantes...",
                                        "Indicaciones/motivo...", "Medicación/tratamiento...", "Observaciones..."}));
    EXPECT_EQ(visibleItems(menu(*form, "Ayuda1")),
              (std::vector<std::string>{"&Contenido", "&Indice", "&Acerca de..."}));
    EXPECT_EQ(menu(*form, "Ayuda1")->title().toStdString(), "A&yuda");

    // The tool panel keeps the buttons of the visible actions only, in order.
    form->show();
    QApplication::processEvents();
    std::vector<std::string> buttons;
    // Buttons sButton1 to sButton14 must all exist; only those tied to visible actions show, here
    // 1, 10, 11 and 12.
    for (int n = 1; n <= 14; ++n) {
        auto* button = form->findChild<QToolButton*>(QString("sButton%1").arg(n));
        ASSERT_NE(button, nullptr) << n;
        if (button->isVisible())
            buttons.push_back(button->objectName().toStdString());
    }
    EXPECT_EQ(buttons, (std::vector<std::string>{"sButton1", "sButton10", "sButton11", "sButton12"}));
    // The toolbar itself stays hidden after show.
    EXPECT_FALSE(form->findChild<QToolBar*>("ToolBar1")->isVisible());
}

TEST_F(MainFormTest, StartPageShowsExactlyWhenNoStudyWindowIsOpen)
{
    auto form = makeForm();
    form->show();
    QApplication::processEvents();
    EXPECT_TRUE(homeShown(*form));
    EXPECT_EQ(form->FrameHome->sLabel1->text().toStdString(), "Heltrix ECG");
    EXPECT_EQ(form->FrameHome->sLabel2->text().toStdString(), "Sistema de ECG de 12 derivaciones");
    EXPECT_TRUE(form->FrameHome->sButtonNew->isVisible());
    EXPECT_EQ(form->FrameHome->sButtonExit->text().toStdString(), "&Salir");

    FakeStudyWindow* first = addStudy(*form);
    EXPECT_FALSE(homeShown(*form));
    FakeStudyWindow* second = addStudy(*form);
    // Closing the first of two windows leaves the second open, so the start page stays away; only
    // closing the last one brings it back.
    first->parentWidget()->close();
    QApplication::processEvents();
    EXPECT_FALSE(homeShown(*form));
    second->parentWidget()->close();
    QApplication::processEvents();
    EXPECT_TRUE(homeShown(*form));

    // The classification panel keeps the start page away while it shows.
    form->panelClassificationProgress->show();
    QApplication::processEvents();
    EXPECT_FALSE(homeShown(*form));
    form->panelClassificationProgress->hide();
    QApplication::processEvents();
    EXPECT_TRUE(homeShown(*form));
}

TEST_F(MainFormTest, StudyActionsFollowTheActiveStudyWindowAndToggleItsViews)
{
    auto form = makeForm();
    form->show();
    for (const char* name : {"FileClose", "FileSaveReport", "FilePrintReport", "StudyData", "ShowECG",
                             "ShowConclusion", "ShowReport"})
        EXPECT_FALSE(form->action(name)->isEnabled()) << name;
    // Without a study window a view toggle does nothing (it is disabled).
    form->action("ShowECG")->trigger();

    FakeStudyWindow* study = addStudy(*form);
    for (const char* name : {"FileClose", "FileSaveReport", "FilePrintReport", "StudyData", "ShowECG",
                             "ShowConclusion", "ShowReport"})
        EXPECT_TRUE(form->action(name)->isEnabled()) << name;
    EXPECT_TRUE(form->action("ShowECG")->isChecked());
    EXPECT_FALSE(form->action("ShowReport")->isChecked());

    // Starting from ECG checked and the others unchecked, each trigger toggles: ECG is hidden, the
    // report is shown, and the conclusion is shown and then hidden.
    form->action("ShowECG")->trigger();
    form->action("ShowReport")->trigger();
    form->action("ShowConclusion")->trigger();
    form->action("ShowConclusion")->trigger();
    EXPECT_EQ(study->calls, (std::vector<std::string>{"hide ecg", "show report", "show conclusion", "hide conclusion"}));
    EXPECT_FALSE(form->action("ShowECG")->isChecked());
    EXPECT_TRUE(form->action("ShowReport")->isChecked());
    // A window that shows a view by itself: the check mark follows shortly.
    study->visible.insert("ecg");
    // The check mark is not set by a call, so the test waits up to 10 seconds for the form to
    // notice the change.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->action("ShowECG")->isChecked(); }, 10000));
    study->visible.erase("ecg");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->action("ShowECG")->isChecked(); }, 10000));

    const std::string trace = traceText();
    EXPECT_NE(trace.find("Click en fmain.Ver ECG"), std::string::npos);
    EXPECT_NE(trace.find("Click en fmain.Informe"), std::string::npos);

    // Closing the only study window returns to the start page and disables the study actions
    // again.
    form->action("FileClose")->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(homeShown(*form));
    EXPECT_FALSE(form->action("FileClose")->isEnabled());
    EXPECT_NE(traceText().find("Click en fMain.Cerra Estudio"), std::string::npos);
}

TEST_F(MainFormTest, GuardedActionsDoNothingWhileAnotherOneRuns)
{
    auto form = makeForm();
    form->show();
    FakeStudyWindow* study = addStudy(*form);
    int dataRuns = 0;
    // The handler runs with busy set; the nested triggers inside it return with no effect, so
    // dataRuns stays 1 and the fake window records no call.
    form->setActionHandler("StudyData", [&](TMainForm& f, QAction*) {
        ++dataRuns;
        EXPECT_TRUE(f.busy);
        // As from a modal dialog's own event loop: these return at once.
        f.action("ShowReport")->trigger();
        f.action("StudyData")->trigger();
    });
    form->action("StudyData")->trigger();
    EXPECT_EQ(dataRuns, 1);
    // The risk factors run the study data's handler, under the same guard.
    form->action("RiskFactor")->trigger();
    // A second run shows the guard was released after the first run.
    EXPECT_EQ(dataRuns, 2);
    EXPECT_FALSE(form->busy);
    EXPECT_TRUE(study->calls.empty());
    // With busy cleared, the same action reaches the study window.
    form->action("ShowReport")->trigger();
    EXPECT_EQ(study->calls, (std::vector<std::string>{"show report"}));
}

TEST_F(MainFormTest, PluggedActionsRunTheirHandlerAfterTheTraceLineAndOthersSayTheyAreNotAvailable)
{
    auto form = makeForm();
    form->show();
    std::string traceAtCall;
    QAction* sender = nullptr;
    form->setActionHandler("FileOrganizer", [&](TMainForm&, QAction* s) {
        sender = s;
        traceAtCall = traceText();
    });
    form->action("FileOrganizer")->trigger();
    EXPECT_EQ(sender, form->action("FileOrganizer"));
    // The trace line is already written when the handler runs, so tracing comes before dispatch.
    EXPECT_NE(traceAtCall.find("Click en fMain.Organizador de estudios"), std::string::npos);

    // The reference tables share one handler that tells them apart by tag.
    std::vector<int> tags;
    std::vector<std::string> titles;
    // One handler, keyed by "Convenios1Click", serves every reference table entry; each action's
    // data holds its tag, for example 2 for Solicitantes1 and 5 for Observaciones1.
    form->setActionHandler("Convenios1Click", [&](TMainForm& f, QAction* s) {
        tags.push_back(s->data().toInt());
        titles.push_back(f.referenceTitle(s->data().toInt()).toStdString());
        EXPECT_NE(f.referenceList(s->data().toInt()), nullptr);
    });
    form->action("Solicitantes1")->trigger();
    form->action("Observaciones1")->trigger();
    EXPECT_EQ(tags, (std::vector<int>{2, 5}));
    EXPECT_EQ(titles, (std::vector<std::string>{"Médicos Solicitantes...", "Observaciones..."}));
    // Tags outside the table give a null list and an empty title, as with 6 and -1.
    EXPECT_EQ(form->referenceList(6), nullptr);
    EXPECT_TRUE(form->referenceTitle(-1).isEmpty());

    // An action nobody filled yet says so plainly.
    for (const char* name : {"FileNew", "ConfigFilter", "Convenios1"}) {
        // Clearing the shared handler makes Convenios1 fall back to the not-available message,
        // like the two actions that have no handler.
        if (std::string(name) == "Convenios1")
            form->setActionHandler("Convenios1Click", {});
        std::string shown;
        onNextModal([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                shown = box->text().toStdString();
            // Closing the box ends its modal loop, so trigger returns.
            modal->close();
        });
        form->action(name)->trigger();
        EXPECT_EQ(shown, "Esta función todavía no está disponible.") << name;
    }
    EXPECT_NE(traceText().find("Click en fmain.Filtros de ECG"), std::string::npos);
}

TEST_F(MainFormTest, ProgramLanguageFromTheSettingAndTheLanguageCommandRetranslateTheWindow)
{
    // Written before the form is built, so the constructor reads it.
    DatabaseSettings().setString("language/application", "en");
    auto form = makeForm();
    EXPECT_EQ(form->action("FileNew")->text().toStdString(), "&New study");
    EXPECT_EQ(menu(*form, "Archivo1")->title().toStdString(), "&File");
    EXPECT_EQ(form->FrameHome->sLabel2->text().toStdString(), "12-lead ECG system");
    // Beyond the window itself, the static beat classification labels follow the program language.
    EXPECT_STREQ(TBeatClassification::getBasicTypeLabel(TBeatClassification::typeSupraventricular),
                 "Supraventricular");
    EXPECT_EQ(TBeatClassification::labelRRPremature, "Premature RR");
    EXPECT_TRUE(form->helpFile().endsWith("/en/HeltrixECGPortable.pdf")) << form->helpFile().toStdString();

    // The language dialog stores Portuguese; the window follows at once.
    form->setActionHandler("ConfigLanguage", [](TMainForm&, QAction*) {
        // The handler only writes the setting, here in upper case; the retranslation seen right
        // after trigger comes from the form.
        ergoDatabase->setConfigString("language/application", "PT");
    });
    form->action("ConfigLanguage")->trigger();
    EXPECT_EQ(form->action("FileNew")->text().toStdString(), "&Novo estudo");
    EXPECT_EQ(form->action("StudyData")->text().toStdString(), "Dados do estudo...");
    EXPECT_EQ(form->FrameHome->sButtonExit->text().toStdString(), "&Sair");

    // An empty setting takes the user's interface language: Spanish stays
    // Spanish, a language without catalogues becomes English.
    form->setActionHandler("ConfigLanguage", [](TMainForm&, QAction*) {
        ergoDatabase->setConfigString("language/application", "");
    });
    // With the setting empty, LANGUAGE decides: es_AR gives Spanish, and fr, which has no
    // catalogue, falls back to English.
    env.set("LANGUAGE", std::filesystem::path("es_AR"));
    form->action("ConfigLanguage")->trigger();
    EXPECT_EQ(form->action("FileNew")->text().toStdString(), "&Nuevo estudio");
    env.set("LANGUAGE", std::filesystem::path("fr"));
    form->action("ConfigLanguage")->trigger();
    EXPECT_EQ(form->action("FileNew")->text().toStdString(), "&New study");
    EXPECT_NE(traceText().find("Click en fmain.Lenguaje"), std::string::npos);
}

TEST_F(MainFormTest, FirstShowWarnsOfASmallScreenUnlessSwitchedOffAndStartsThePortFinderOnce)
{
    struct Case {
        QSize screen;
        const char* setting;
        bool warned;
    };
    // The cases trace the rule. 1024x599 with no setting warns because the height is under 600.
    // 1023x768 with "0" warns because the width is under 1024. 1024x599 with "1" is switched off.
    // 1024x600 meets both limits.
    for (const Case& c : {Case{QSize(1024, 599), "", true}, Case{QSize(1023, 768), "0", true},
                          Case{QSize(1024, 599), "1", false}, Case{QSize(1024, 600), "", false}}) {
        DatabaseSettings().setString("show/resWarning", c.setting);
        // Replaced before the form is built, so the form sees the case's size.
        TMainForm::screenSize = [c] { return c.screen; };
        auto form = makeForm();
        // A global dialog, so the modal handler can recognise the warning by its pointer.
        FormScreenRes = new TFormScreenRes(form.get(), c.screen);
        int warnings = 0;
        onNextModal([&](QWidget* modal) {
            if (modal == FormScreenRes)
                ++warnings;
            modal->close();
        });
        form->show();
        // The warning comes once the window has appeared, from the event loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return warnings == (c.warned ? 1 : 0); }, 10000));
        // The first show also creates the port finder and its thread.
        BluetoothDeviceListMaker* finder = form->portFinder;
        EXPECT_NE(finder, nullptr);
        EXPECT_NE(form->portFinderThread, nullptr);
        // A second show neither warns again nor makes another finder; a
        // warning it asked for would come before what is posted after it.
        onNextModal([&](QWidget* modal) {
            ++warnings;
            modal->close();
        });
        form->hide();
        form->show();
        EXPECT_TRUE(handlePostedEvents());
        // Drops the handler if no modal came, so it cannot answer a dialog in the next case.
        dropPendingModalActs();
        EXPECT_EQ(form->portFinder, finder);
        EXPECT_EQ(warnings, c.warned ? 1 : 0) << c.screen.width() << "x" << c.screen.height() << " " << c.setting;
        // The global is deleted and cleared at the end of each case.
        delete FormScreenRes;
        FormScreenRes = nullptr;
    }
}

namespace {

// A language of the program's setting, and words its message says.
struct Language {
    const char* setting;
    // Names the picture files and the trace scope of each pass.
    const char* code;
    // A phrase the shown message must contain in that language.
    QString said;
};

} // namespace

// What is under the name of the database folder's journal and no journal
// of the program is set aside at the start and named in the program's
// language once the window has appeared.
TEST_F(MainFormTest, AJournalSetAsideAtTheStartIsNamedOnceTheWindowAppears)
{
    const std::filesystem::path folder = env.dataHome() / "Ostelmar" / "HeltrixECGPortatil";
    for (const Language& language : {Language{"ES", "es", "se lo apartó como"}, Language{"EN", "en", "it was set aside as"}}) {
        SCOPED_TRACE(language.code);
        DatabaseSettings().setString("language/application", language.setting);
        // Created anew in each pass, because the previous start moved it away.
        std::filesystem::create_directories(folder / "SAVEJOURNAL");
        {
            ShownMessages shown(picturesFolder() + "/journal-set-aside-" + language.code + ".png");
            auto form = makeForm();
            form->show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.texts.isEmpty(); }, 10000));
            ASSERT_EQ(shown.texts.size(), 1);
            const QString journal = QString::fromStdString((folder / "SAVEJOURNAL").string());
            // The message quotes the original path and the same path with ".damaged" appended.
            EXPECT_TRUE(shown.texts[0].contains("'" + journal + "'")) << shown.texts[0].toStdString();
            EXPECT_TRUE(shown.texts[0].contains(language.said + " '" + journal + ".damaged'"))
                << shown.texts[0].toStdString();
        }
        EXPECT_FALSE(std::filesystem::exists(folder / "SAVEJOURNAL"));
        // Removing the moved copy lets the next language start from the same state.
        std::filesystem::remove_all(folder / "SAVEJOURNAL.damaged");
    }
}

// A damaged journal of a cut save is told once the window has appeared, in
// one message, in the program's language: it names the journal, the file
// that keeps the old content and the study it costs.
TEST_F(MainFormTest, ADamagedJournalIsToldOnceInOneMessage)
{
    const std::filesystem::path folder = env.dataHome() / "Ostelmar" / "HeltrixECGPortatil";
    std::filesystem::create_directories(folder);
    // Of the landed build's form, its end mark changed; the study's file
    // holds the cut save's content, the temporary the old one.
    const std::string kept = "00000001.study.tmp-999999999-1";
    // The journal lists one file replacement whose recorded hash is that of "new", the content the
    // study file holds.
    std::string text = journalOfTheLandedBuild(
        {{"00000001.study", kept, "00000001.study.tmp-999999999-2", true, 3, sha256Hex("new")}});
    // A single bit is flipped 20 characters before the end, so the text no longer matches what the
    // build wrote.
    text[text.size() - 20] ^= 0x01;
    // The kept temporary holds the old content and the study file holds the new one.
    std::ofstream(folder / kept, std::ios::binary) << "the study as it was";
    std::ofstream(folder / "00000001.study", std::ios::binary) << "new";
    for (const Language& language : {Language{"ES", "es", "está dañado"}, Language{"EN", "en", "is damaged"}}) {
        SCOPED_TRACE(language.code);
        // Set while the folder can be written.
        std::filesystem::remove(folder / ChangeJournal::fileName);
        DatabaseSettings().setString("language/application", language.setting);
        // Removed and written again in each pass so every start finds the same damaged text.
        std::ofstream(folder / ChangeJournal::fileName, std::ios::binary) << text;
        ShownMessages shown(picturesFolder() + "/damaged-journal-" + language.code + ".png");
        auto form = makeForm();
        form->show();
        // Every message the start queued has been shown once none is open.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !shown.texts.isEmpty() && QApplication::activeModalWidget() == nullptr; }, 10000));
        // On failure all shown messages are joined into the output.
        ASSERT_EQ(shown.texts.size(), 1) << shown.texts.join("\n---\n").toStdString();
        const QString journal = QString::fromStdString((folder / ChangeJournal::fileName).string());
        EXPECT_TRUE(shown.texts[0].contains("'" + journal + "' " + language.said)) << shown.texts[0].toStdString();
        EXPECT_TRUE(shown.texts[0].contains(QString::fromStdString(kept))) << shown.texts[0].toStdString();
        // The message gives the count of studies affected.
        EXPECT_TRUE(shown.texts[0].contains("(1)")) << shown.texts[0].toStdString();
    }
}

// A save cut whose journal was taken out of the folder is told once the
// window has appeared, in one message, in the program's language: the
// study it left half changed, and the file that keeps what it held before.
TEST_F(MainFormTest, ASaveCutWithoutItsJournalIsToldOnceInOneMessage)
{
    const std::filesystem::path folder = env.dataHome() / "Ostelmar" / "HeltrixECGPortatil";
    std::filesystem::create_directories(folder);
    // Renamed over before the kill: the file holds the new content, its
    // kept name the old one; another file's new content never went in
    // place. The times say nothing: the kept name is the newer.
    const std::string kept = "00000001.study.old-999999999-1";
    // The study file holds the new content and the kept .old file the old one; the patients'
    // temporary never replaced its target.
    std::ofstream(folder / "00000001.study", std::ios::binary) << "new";
    std::ofstream(folder / kept, std::ios::binary) << "the study as it was";
    std::ofstream(folder / "PATIENTS.tmp-999999999-2", std::ios::binary) << "new patients";
    for (const Language& language : {Language{"ES", "es", "pudo dejar a medio cambiar los estudios que cambiaba (1),"},
                                     Language{"EN", "en", "may have left the studies it was changing (1) half changed"}}) {
        SCOPED_TRACE(language.code);
        DatabaseSettings().setString("language/application", language.setting);
        ShownMessages shown(picturesFolder() + "/save-cut-without-journal-" + language.code + ".png");
        auto form = makeForm();
        form->show();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !shown.texts.isEmpty() && QApplication::activeModalWidget() == nullptr; }, 10000));
        ASSERT_EQ(shown.texts.size(), 1) << shown.texts.join("\n---\n").toStdString();
        EXPECT_TRUE(shown.texts[0].contains(language.said)) << shown.texts[0].toStdString();
        EXPECT_TRUE(shown.texts[0].contains(QString::fromStdString(kept))) << shown.texts[0].toStdString();
        // The file that keeps the old content is left in place.
        EXPECT_TRUE(std::filesystem::exists(folder / kept));
    }
}

TEST_F(MainFormTest, PortFinderListsTheFedUnitsAndThePreStudyDialogChoosesAmongThem)
{
    // Replaced before the form is built: the fixed enumerator offers three ports, and the second
    // argument accepts every port it is asked about.
    TMainForm::makePortFinder = [] {
        std::vector<SerialPortEntry> units = {{"/dev/pts/41", "KORIN ECG 0012"}, {"/dev/pts/42", "Headset"},
                                              {"/dev/pts/43", "KORIN ECG 0047"}};
        return new BluetoothDeviceListMaker(std::make_unique<FixedPortEnumerator>(units),
                                            [](const std::string&) { return true; });
    };
    auto form = makeForm();
    // No finder exists before the first show.
    EXPECT_EQ(form->portFinder, nullptr);
    form->show();
    ASSERT_NE(form->portFinder, nullptr);
    // Two of the three ports are kept; the headset is not among the listed names.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->portFinder->getCount() == 2; }, 10000));
    std::vector<std::string> names;
    form->portFinder->getDeviceNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"KORIN ECG 0012", "KORIN ECG 0047"}));

    // As the new-study flow uses it: fill, let the operator choose, take the port.
    TFormPreStudyDialog dialog(form.get());
    dialog.setDevices(names);
    // Index 1 selects the second listed unit, which maps back to /dev/pts/43 in the fixed list.
    onNextModal([&](QWidget*) {
        dialog.cbPort->setCurrentIndex(1);
        QTest::mouseClick(dialog.btOk, Qt::LeftButton);
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(form->portFinder->getPort(dialog.cbPort->currentIndex()), "/dev/pts/43");
    std::string stored;
    // Accepting the dialog stores the chosen unit's name, not its port path, under port/name.
    ergoDatabase->getConfigString("port/name", stored);
    EXPECT_EQ(stored, "KORIN ECG 0047");
}

TEST_F(MainFormTest, HelpWithoutAHelpFileSaysSoInTheStatusBar)
{
    auto form = makeForm();
    form->show();
    // With no help file for the language, the contents action reports that in the status bar.
    EXPECT_TRUE(form->helpFile().isEmpty());
    form->action("HelpContents")->trigger();
    EXPECT_EQ(form->statusBar()->currentMessage().toStdString(), "No hay un archivo de ayuda para el lenguaje elegido.");
}

TEST_F(MainFormTest, DatabaseFolderIsMadeAtFirstStartAndStudyWindowsCloseBeforeTheDatabaseGoes)
{
    const std::filesystem::path folder = env.dataHome() / "Ostelmar" / "HeltrixECGPortatil";
    // The folder must not exist before the form is built; the constructor creates it and sets the
    // global database.
    ASSERT_FALSE(std::filesystem::exists(folder));
    auto form = makeForm();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(ergoDatabase, static_cast<TVclErgoDatabase*>(ergoDatabase));
    ASSERT_NE(ergoDatabase, nullptr);
    form->show();

    // A study window that refuses to close keeps the program open.
    FakeStudyWindow* keeper = addStudy(*form);
    keeper->refuseClose = true;
    // A refusing study window makes close return false and keeps the main window visible.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    keeper->refuseClose = false;

    bool closedWithDatabase = false;
    // The flag is read while the study window is being destroyed, capturing whether the database
    // was still open at that moment.
    QObject::connect(keeper, &QObject::destroyed, [&] { closedWithDatabase = keeper->closedWhileDatabaseOpen; });
    EXPECT_TRUE(form->close());
    form.reset();
    EXPECT_TRUE(closedWithDatabase);
    // Destroying the form clears the global database after the study windows have gone.
    EXPECT_EQ(ergoDatabase, nullptr);
}

} // namespace

#include <QDir>
#include <QTreeWidget>

#include "RecordedStudy.h"
#include "app/ProgramWindows.h"
#include "app/TFormStudy.h"
#include "dialogs/TFormOpenStudy.h"
#include "study/TErgoStudy.h"

namespace {

TEST_F(MainFormTest, AStoredStudyOpensFromTheMenuAsADocumentWindowAndClosesBackToTheStartPage)
{
    auto form = makeForm();
    // The program's windows are created and wired as at start-up, so FileOpen shows the open-study
    // dialog; they are destroyed at the end.
    createProgramWindows(form.get());
    connectProgramWindows(*form);
    TErgoStudy* recorded = recordStudy(*ergoDatabase, mitdbRecord("119"), 20.0);
    const int id = recorded->getId();
    // Closing the recorded study first lets the menu open it anew.
    ergoDatabase->closeStudy(recorded);
    form->show();
    QApplication::processEvents();

    onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<TFormOpenStudy*>(modal);
        ASSERT_NE(dialog, nullptr);
        // The first listed study is picked; the list holds at least the recorded one.
        ASSERT_GE(dialog->listStudies->topLevelItemCount(), 1);
        dialog->listStudies->setCurrentItem(dialog->listStudies->topLevelItem(0));
        QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    });
    form->action("FileOpen")->trigger();
    QApplication::processEvents();
    ASSERT_EQ(form->getMdiArea()->subWindowList().size(), 1);
    EXPECT_NE(dynamic_cast<TFormStudy*>(form->activeStudyForm()), nullptr);
    EXPECT_FALSE(homeShown(*form));
    EXPECT_TRUE(ergoDatabase->isStudyOpen(id));
    EXPECT_TRUE(form->action("ShowECG")->isEnabled());
    // The ECG check mark must match the study window's actual view state.
    EXPECT_EQ(form->action("ShowECG")->isChecked(), form->activeStudyWindow()->isViewVisible("ecg"));
    form->resize(1280, 800);
    // The resize may not be applied at once, so the test waits before grabbing the picture.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->size() == QSize(1280, 800); }, 10000));
    EXPECT_TRUE(handlePostedEvents());
    QDir().mkpath(ECG_BINARY_DIR "/app-pictures");
    EXPECT_TRUE(form->grab().save(ECG_BINARY_DIR "/app-pictures/main-window-study.png"));

    form->action("FileClose")->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(homeShown(*form));
    // Closing the window through FileClose also closes its study in the database.
    EXPECT_FALSE(ergoDatabase->isStudyOpen(id));
    destroyProgramWindows();
}

} // namespace
