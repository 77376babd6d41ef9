/*
 * Support for tests that drive the main window. `openStudyFromTheMenu` arms a modal act before
 * triggering "FileOpen", because the open-study dialog runs modally. `AppTest` points the program
 * at scratch folders, a trace folder, the build's catalogues, Spanish, a fixed screen size and a
 * port finder that lists no devices. Its destructor drops any unanswered modal acts and restores
 * Spanish.
 */
#include "MainFormTestSupport.h"

#include <QAction>
#include <QCloseEvent>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "dialogs/TFormOpenStudy.h"
#include "study/TVclErgoDatabase.h"

// The application object comes from ApplicationEnvironment.cpp.

void FakeStudyWindow::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the window open and leaves `closedWhileDatabaseOpen` unchanged.
    if (refuseClose) {
        event->ignore();
        return;
    }
    closedWhileDatabaseOpen = ergoDatabase != nullptr;
    event->accept();
}

void openStudyFromTheMenu(TMainForm& form, int studyId)
{
    // The dialog's timer finds it from the event loop once `exec()` has started.
    onNextModal([studyId](QWidget* modal) {
        auto* dialog = qobject_cast<TFormOpenStudy*>(modal);
        ASSERT_NE(dialog, nullptr);
        QTreeWidget* list = dialog->listStudies;
        // If no row matches, the dialog's current row stays as it was. If several match, the last
        // one wins.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0).toInt() == studyId)
                list->setCurrentItem(list->topLevelItem(i));
        QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    });
    form.action("FileOpen")->trigger();
    QApplication::processEvents();
}

AppTest::AppTest()
{
    env.set("XDG_RUNTIME_DIR", env.root());
    env.set("XDG_CACHE_HOME", env.root() / "cache");
    // The user's interface language: Argentine Spanish. Written as the user's
    // own setting would be, never as the bare code the program binds, so
    // that it is told apart from the program language in every test.
    env.set("LANGUAGE", std::filesystem::path("es_AR"));
    // The folder must exist before the trace is pointed at it.
    std::filesystem::create_directories(traceFolder());
    Traza::getInstance()->setPath(traceFolder().string() + "/");
    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::install();
    CatalogueTranslator::setProgramLanguage("es");
    TMainForm::screenSize = [] { return QSize(1280, 800); };
    TMainForm::makePortFinder = [] {
        return new BluetoothDeviceListMaker(std::make_unique<FixedPortEnumerator>(std::vector<SerialPortEntry>{}),
                                            [](const std::string&) { return true; });
    };
}

AppTest::~AppTest()
{
    // This keeps a leftover timer from acting on a later test's window.
    dropPendingModalActs();
    CatalogueTranslator::setProgramLanguage("es");
}

std::string AppTest::traceText() const
{
    std::string text;
    std::error_code ec;
    // `ec` turns a missing folder into an empty result. Files are joined in directory order, which
    // is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(traceFolder(), ec)) {
        std::ifstream in(entry.path());
        std::stringstream content;
        content << in.rdbuf();
        text += content.str();
    }
    return text;
}
