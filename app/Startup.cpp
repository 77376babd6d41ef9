/*
 * Starts the program and runs it to the end of its event loop. The trace log is configured and the
 * version is traced first. Then the single-instance lock is taken, and a second instance only
 * shows its notice and returns. Otherwise catalogues, the dispatcher pump and the application
 * names are set up before buildProgram and QApplication::exec. An exception that escapes start-up,
 * or any event handler through HeltrixApplication::notify, is shown in an error box rather than
 * ending the process, and tearDownProgram runs after the try block either way.
 */
#include "app/Startup.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>

#include <exception>
#include <filesystem>
#include <string>

#include "app/ProgramVersion.h"
#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "dialogs/CatalogueTranslator.h"
#include "platform/MainThreadDispatcher.h"
#include "platform/MessageCatalogue.h"
#include "platform/SingleInstanceLock.h"
#include "platform/StorageError.h"
#include "trace/Traza.h"

namespace {

// The list ends at its null entry, since configure receives only a pointer to it.
const char* const traceModules[] = {"GUI", "ADQ", nullptr};
constexpr const char* traceKey = "Software\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion";

void configureTrace()
{
    // Set up at every start (a test process starts the program more than
    // once, each time in a new scratch environment).
    const std::string folder = getSpecialFolderPath(SpecialFolder::CommonAppData) + "Ostelmar/" +
                               "HeltrixECGPortatil" + "/" + "Traza";
    // The program's data folder is the installer's: made here at the first
    // start, since the trace log only makes its own last folder level.
    std::error_code ec;
    // Only the parent of the trace folder is made here. The error code swallows any failure,
    // including a folder that already exists, so start-up goes on regardless.
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
    Traza* trace = Traza::getInstance();
    trace->setPrefix("TrazaAplicacion");
    trace->setPath(folder);
    trace->configure(traceKey, traceModules);
}

} // namespace

void showException(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok);
    box.setObjectName("ExceptionMessage");
    box.exec();
}

bool HeltrixApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        // Every event passes through here, so an exception from any handler is caught below.
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showException(QString::fromStdString(userErrorText(e)));
    } catch (...) {
        showException(QString());
    }
    // Reached only after an exception was shown: the event counts as not handled and the loop
    // continues.
    return false;
}

void installDispatcherPump()
{
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::instance();
    // Binds the dispatcher to the thread running WinMain, which is the thread that later runs
    // QApplication::exec.
    dispatcher.bindToCurrentThread();
    // The wake-up may come from a worker thread. The queued call runs processPending later on the
    // application object's thread, and only if an application object exists at that moment.
    dispatcher.setWakeUpHandler([] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { MainThreadDispatcher::instance().processPending(); },
                                      Qt::QueuedConnection);
    });
}

void installMessageCatalogues()
{
    MessageCatalogue& catalogue = MessageCatalogue::instance();
    catalogue.setLocaleFolder(MessageCatalogue::defaultLocaleFolder());
    CatalogueTranslator::install();
    CatalogueTranslator::setProgramLanguage(QString::fromStdString(MessageCatalogue::systemLanguage()));
}

void buildProgram()
{
    // MainForm must be set before the program's windows are created and connected to it.
    MainForm = new TMainForm();
    createProgramWindows(MainForm);
    connectProgramWindows(*MainForm);
}

void tearDownProgram()
{
    // Teardown is the reverse of buildProgram: the dependent windows go before the main form, and
    // the pointer is cleared.
    destroyProgramWindows();
    delete MainForm;
    MainForm = nullptr;
}

SingleInstanceLock& programInstanceLock()
{
    // The static is constructed on the first call and lives until the process ends, so every call
    // returns the same lock.
    static SingleInstanceLock instance(instanceLockName);
    return instance;
}

int WinMain()
{
    configureTrace();
    std::string version;
    getVersionString("ProductVersion", version);
    Traza::getInstance()->print(1, "Iniciando la aplicacion (Version: %s)", version.c_str());

    // Held until the process ends.
    if (programInstanceLock().acquire() == SingleInstanceLock::Result::AlreadyHeld) {
        // The catalogues are installed here so that the second instance's notice appears in the
        // system language.
        installMessageCatalogues();
        QMessageBox box(QMessageBox::Information, QStringLiteral("Heltrix ECG Portátil"),
                        QCoreApplication::translate("Startup", "Heltrix ECG ya se está ejecutando en este equipo."),
                        QMessageBox::Ok);
        box.setObjectName("InstanceMessage");
        box.exec();
        // The second instance builds no window and returns the same 0 as a normal run.
        return 0;
    }

    try {
        installMessageCatalogues();
        installDispatcherPump();
        QApplication::setApplicationDisplayName(QStringLiteral("Heltrix ECG Portátil"));
        QApplication::setApplicationName(QStringLiteral("HeltrixECG"));
        buildProgram();
        MainForm->showMaximized();
        QApplication::exec();
    } catch (const std::exception& e) {
        showException(QString::fromStdString(userErrorText(e)));
    } catch (...) {
        showException(QString());
    }
    // Runs whether the event loop ended normally or start-up threw.
    tearDownProgram();

    Traza::getInstance()->printText(1, "Finalizando la aplicacion");
    return 0;
}
