/*
 * Tests how the program starts up. Most tests arm a heap-allocated QTimer that polls for the
 * visible main window, run WinMain to its return inside the test, then check what the poll
 * captured along with the trace files, the registry hive and the data folder. Closing the main
 * window from the poll is what lets WinMain return. Tests that start the program more than once
 * release the instance lock between runs, because TearDown releases it only once, at the end.
 * Other tests build the program without running it, or drive the about box, the main-thread
 * dispatcher, or a save killed in a forked child.
 */
#include <QAbstractButton>

#include <atomic>
#include <thread>

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include "AppTestSupport.h"
#include "../support/ChangeSteps.h"
#include "MainFormTestSupport.h"
#include "SessionTestSupport.h"
#include "dialogs/DialogServices.h"
#include "dialogs/TFormOpenStudy.h"
#include "dialogs/TFormStudyData.h"
#include "app/ProgramVersion.h"
#include "app/Startup.h"
#include "app/TAboutBox.h"
#include "app/TFrameHome.h"
#include "dialogs/TFormPreStudyDialog.h"
#include "dialogs/TFormScreenRes.h"
#include "platform/MainThreadDispatcher.h"
#include "platform/SingleInstanceLock.h"
#include "platform/Version.h"
#include "reports/ReportText.h"
#include "study/ConfigurationKeys.h"
#include "study/TErgoDatabase.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"
#include "platform/ChangeJournal.h"
#include "platform/Descriptor.h"
#include "platform/WriteSteps.h"
#include "RecordedStudy.h"
#include "ShownMessages.h"

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

// Stands in for the desktop: records the links the program asks it to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Holds the links in the order they were opened: the about-box test expects the mailto link at
    // index 0 and the web link at index 1.
    std::vector<QUrl> opened;

public slots:
    // The slot is looked up by its name: QDesktopServices::setUrlHandler is given the string
    // "open" and calls the slot with that name.
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

namespace fs = std::filesystem;

class StartupTest : public AppTest {
protected:
    // Each test starts the program as a new process would.
    void TearDown() override { programInstanceLock().release(); }

    // The trace folder under the scratch data home; the registry check compares the stored
    // PathArchivo with this same path string.
    fs::path programTraceFolder() const { return env.dataHome() / "Ostelmar" / "HeltrixECGPortatil" / "Traza"; }

    std::string programTrace() const
    {
        std::string text;
        std::error_code ec;
        // With an error_code the iterator does not throw when the folder is missing: the loop runs
        // zero times and the empty text makes the find checks fail instead.
        for (const auto& entry : fs::directory_iterator(programTraceFolder(), ec)) {
            // rfind with position 0 returns 0 only when the name starts with the prefix, so every
            // file in the folder must be a TrazaAplicacion_ file.
            EXPECT_EQ(entry.path().filename().string().rfind("TrazaAplicacion_", 0), 0u) << entry.path();
            std::ifstream in(entry.path());
            std::stringstream content;
            content << in.rdbuf();
            text += content.str();
        }
        return text;
    }
};

TEST_F(StartupTest, RunsTheMainWindowBetweenTheOpeningAndClosingTraceLines)
{
    bool windowsBeforeFirstShow = false;
    bool sawMainWindow = false;
    // The timer is created before WinMain, so it fires from the event loop that WinMain runs, and
    // it deletes itself with deleteLater from its own slot.
    auto* poll = new QTimer;
    // poll is captured by value because the slot stops and deletes that same timer.
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        if (MainForm != nullptr && MainForm->isVisible()) {
            poll->stop();
            poll->deleteLater();
            sawMainWindow = true;
            // These three dialogs must already exist by the time the main window is first visible.
            windowsBeforeFirstShow = AboutBox != nullptr && FormScreenRes != nullptr && FormPreStudyDialog != nullptr;
            EXPECT_TRUE(MainForm->firstShowDone);
            EXPECT_EQ(MainForm->windowTitle().toStdString(), "Heltrix ECG Portátil");
            // Closing the main window is what ends WinMain; without this the test would never
            // return.
            MainForm->close();
        }
    });
    poll->start(10);
    EXPECT_EQ(WinMain(), 0);
    EXPECT_TRUE(sawMainWindow);
    EXPECT_TRUE(windowsBeforeFirstShow);
    // Once WinMain has returned, the program has reset these globals to null.
    EXPECT_EQ(MainForm, nullptr);
    EXPECT_EQ(AboutBox, nullptr);

    const std::string trace = programTrace();
    const std::string opening = std::string("Iniciando la aplicacion (Version: ") + HELTRIX_VERSION_TEXT + ")";
    // The combined trace must begin with the GUI module's prefix.
    EXPECT_EQ(trace.rfind("GUI - ", 0), 0u) << trace;
    EXPECT_NE(trace.find(opening), std::string::npos) << trace;
    EXPECT_NE(trace.find("Finalizando la aplicacion"), std::string::npos);
    // The opening line must come before the closing line.
    EXPECT_LT(trace.find(opening), trace.find("Finalizando la aplicacion"));

    // The first run leaves the trace settings in the registry.
    std::ifstream hive(env.userHive());
    std::stringstream text;
    text << hive.rdbuf();
    const std::string registry = text.str();
    // Each of these registry lines must appear in the exported hive text.
    for (const std::string& line :
         {std::string("[HKEY_CURRENT_USER\\Software\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion]"),
          "\"PathArchivo\"=\"" + programTraceFolder().string() + "\"", std::string("\"PrefijoArchivo\"=\"TrazaAplicacion\""),
          std::string("[HKEY_CURRENT_USER\\Software\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion\\Modulos]"),
          std::string("\"GUI\"=dword:00000001"), std::string("\"ADQ\"=dword:00000001")})
        EXPECT_NE(registry.find(line), std::string::npos) << line << "\n" << registry;
}

// The bytes this process has read from files so far.
long long bytesRead()
{
    // The rchar field of /proc/self/io counts every byte this process has passed through read
    // calls, including reads that are not from disk.
    std::ifstream io("/proc/self/io");
    std::string field;
    long long value = 0;
    // The file is read as name/value pairs ("rchar: 123"); -1 means the field was not found or the
    // file could not be read.
    while (io >> field >> value)
        if (field == "rchar:")
            return value;
    return -1;
}

// A settings file of 3 GB (its length a hole, as a damaged disk or a
// runaway tool may leave): the program starts without reading it, sets it
// aside beside itself, says so in the trace log naming both, and runs with
// its defaults, written to a new settings file.
TEST_F(StartupTest, ASettingsFileTooLargeIsSetAsideUnreadAndTheProgramStartsWithDefaults)
{
    const fs::path hive = env.userHive();
    // The content sets the notch filter to 60hz, so reading back the default 50hz proves that this
    // content was never loaded.
    ScratchEnvironment::writeFile(hive, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostelmar\\Heltrix ECG Portatil"
                                        "\\DB\\Config]\n\"filter/lineNotchType\"=\"60hz\"\n");
    constexpr std::uintmax_t threeGigabytes = 3ull << 30;
    // 3ull << 30 is 3221225472 bytes; resize_file extends the file with a hole, so no disk space
    // is used.
    fs::resize_file(hive, threeGigabytes);
    std::string notch;
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        if (MainForm == nullptr || !MainForm->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        // Read while the program's database is still live, before the close tears it down.
        ergoDatabase->getConfigString(ConfigurationKeys::filterLineNotchType, notch);
        MainForm->close();
    });
    poll->start(10);
    // The difference in rchar taken across the whole start is the number of bytes the start read.
    const long long before = bytesRead();
    EXPECT_EQ(WinMain(), 0);
    const long long read = bytesRead() - before;
    // Far less than the file: what the start reads of everything else.
    EXPECT_LT(read, 256LL << 20) << read << " bytes read";
    EXPECT_EQ(notch, "50hz");

    // The set-aside name is the hive's own path with ".damaged" appended.
    const fs::path aside = hive.string() + ".damaged";
    // The set-aside file keeps its full 3 GiB size, so it was moved aside, not truncated or
    // rewritten.
    EXPECT_EQ(fs::file_size(aside), threeGigabytes);
    // 64u << 10 is 65536 bytes, enough for a freshly written hive of defaults.
    EXPECT_LT(fs::file_size(hive), 64u << 10);
    const std::string trace = programTrace();
    EXPECT_NE(trace.find("el archivo de configuracion " + hive.string() + " supera los 16777216 bytes que puede "
                         "tener; se aparta como " + aside.string() + " y se usan los valores por defecto"),
              std::string::npos)
        << trace;
    // The new hive holds the default trace settings.
    EXPECT_NE(ScratchEnvironment::readFile(hive).find("\"PrefijoArchivo\"=\"TrazaAplicacion\""), std::string::npos);
}

// A first start with no program language stored speaks the language of the
// station's interface: English, Spanish or Portuguese, and English for a
// language the program has no catalogue of. The report language left to
// the system follows it too.
TEST_F(StartupTest, AFirstStartSpeaksTheLanguageOfTheStation)
{
    struct Case {
        const char* lang;
        const char* fileMenu;
        const char* newStudy;
        const char* homeTitle;
        const char* reportWord;  // "Conclusiones" in the report language
    };
    // de_DE has no catalogue, so it expects the English strings.
    const Case cases[] = {
        {"en_US.UTF-8", "&File", "&New study", "12-lead ECG system", "Conclusions"},
        {"pt_BR.UTF-8", "&Arquivo", "&Novo estudo", "Sistema de ECG de 12 derivações", "Conclusões"},
        {"es_AR.UTF-8", "&Archivo", "&Nuevo estudio", "Sistema de ECG de 12 derivaciones", "Conclusiones"},
        {"de_DE.UTF-8", "&File", "&New study", "12-lead ECG system", "Conclusions"},
    };
    for (const Case& c : cases) {
        // The station's own environment: its regional setting and nothing else.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.set(name, std::nullopt);
        env.set("LANG", fs::path(c.lang));
        QString fileMenu, newStudy, homeTitle, reportWord;
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (MainForm == nullptr || !MainForm->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            fileMenu = MainForm->findChild<QMenu*>("Archivo1")->title();
            newStudy = MainForm->action("FileNew")->text();
            homeTitle = MainForm->FrameHome->sLabel2->text();
            // Translates through the report language the start stored, showing that the report
            // language follows the station too.
            reportWord = translateReport("Conclusiones", ConfigurationKeys::readLanguageReport(*ergoDatabase));
            // std::string(c.lang, 5) keeps the first five characters, for example "pt_BR".
            const std::string picture = picturesFolder() + "/first-start-" + std::string(c.lang, 5) + ".png";
            EXPECT_TRUE(MainForm->grab().save(QString::fromStdString(picture)));
            MainForm->close();
        });
        poll->start(10);
        EXPECT_EQ(WinMain(), 0) << c.lang;
        // Released here because several starts run inside one test, while TearDown runs only after
        // the last of them.
        programInstanceLock().release();
        EXPECT_EQ(fileMenu.toStdString(), c.fileMenu) << c.lang;
        EXPECT_EQ(newStudy.toStdString(), c.newStudy) << c.lang;
        EXPECT_EQ(homeTitle.toStdString(), c.homeTitle) << c.lang;
        EXPECT_EQ(reportWord.toStdString(), c.reportWord) << c.lang;
    }
}

TEST_F(StartupTest, ASecondCopyIsRefusedWithItsMessageAndNoClosingLine)
{
    // Holds the same lock name the program uses, so WinMain's own acquire finds it already taken.
    SingleInstanceLock firstCopy(instanceLockName);
    ASSERT_EQ(firstCopy.acquire(), SingleInstanceLock::Result::Acquired);
    std::string shown;
    // The refusal box is checked and answered through its only button; any other modal window is
    // closed so that WinMain cannot hang on it.
    onNextModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown = box->text().toStdString();
            EXPECT_EQ(box->icon(), QMessageBox::Information);
            EXPECT_EQ(box->buttons().size(), 1);
            box->buttons().front()->click();
        } else {
            modal->close();
        }
    });
    EXPECT_EQ(WinMain(), 0);
    EXPECT_EQ(shown, "Heltrix ECG ya se está ejecutando en este equipo.");
    EXPECT_EQ(MainForm, nullptr);
    const std::string trace = programTrace();
    EXPECT_NE(trace.find("Iniciando la aplicacion (Version: "), std::string::npos);
    // The refused copy writes its opening line but never reaches the closing one.
    EXPECT_EQ(trace.find("Finalizando la aplicacion"), std::string::npos);
}

// The program as start-up builds it: every action and every window a dialog
// opens on the operator's click has its work, so no click meets "not
// available" (tests that plug their own windows could not show that).
TEST_F(StartupTest, TheProgramAsStartUpWiresItLeavesNoActionOrDialogHookWithoutWork)
{
    // Builds the windows and wiring without running the event loop.
    buildProgram();
    ASSERT_NE(MainForm, nullptr);
    EXPECT_EQ(MainForm->actionsWithoutWork().join(", ").toStdString(), "");
    EXPECT_EQ(DialogServices::instance().missing().join(", ").toStdString(), "");
    ASSERT_NE(FormOpenStudy, nullptr);
    EXPECT_TRUE(FormOpenStudy->hasOrganizer());

    // "Nuevo estudio": the six list buttons open the reference-table editor
    // on their list, the copy button the open-study dialog.
    OperatorAnswers answers;
    answers.ignore(MainForm);
    MainForm->show();
    QStringList opened;
    QStringList doctors;
    // Handlers are taken in order, one for each modal dialog that opens. Each inner handler is
    // queued just before the click that opens its dialog, because the dialog opens inside that
    // click.
    answers.dialogHandlers.push_back([&](QDialog* data) {
        ASSERT_EQ(data, FormStudyData);
        for (const char* button : {"sbPlan", "SpeedButton1", "SpeedButton2", "SpeedButton4", "SpeedButton5",
                                   "SpeedButton6"}) {
            // Only the "Responsable:" list (SpeedButton1) gets a doctor added; the other lists are
            // cancelled.
            const bool addDoctor = std::string(button) == "SpeedButton1";
            answers.dialogHandlers.push_back([&opened, addDoctor](QDialog* editor) {
                opened << QString(editor->metaObject()->className()) + " " + editor->windowTitle();
                if (addDoctor) {
                    // Add a row, type the name, confirm it with the check button, then accept the
                    // editor.
                    QTest::mouseClick(editor->findChild<QPushButton*>("btAdd"), Qt::LeftButton);
                    QTest::keyClicks(editor->findChild<QLineEdit*>("edAuxItem"), "Dr. Nuevo");
                    editor->findChild<QAbstractButton*>("sbCheck")->click();
                    QTest::mouseClick(editor->findChild<QPushButton*>("btOK"), Qt::LeftButton);
                } else {
                    QTest::mouseClick(editor->findChild<QPushButton*>("btCancel"), Qt::LeftButton);
                }
            });
            QTest::mouseClick(data->findChild<QToolButton*>(button), Qt::LeftButton);
        }
        // Read after the editor has closed, to show that the study data dialog's doctor list
        // already holds the new name.
        auto* doctorList = data->findChild<QComboBox*>("cbDoctorName");
        for (int i = 0; i < doctorList->count(); ++i)
            doctors << doctorList->itemText(i);
        answers.dialogHandlers.push_back([&opened](QDialog* chooser) {
            opened << QString(chooser->metaObject()->className());
            QTest::mouseClick(chooser->findChild<QPushButton*>("btCancel"), Qt::LeftButton);
        });
        // SpeedButton3 opens the open-study dialog, which is cancelled by the handler queued just
        // above; the study data dialog itself is then cancelled.
        QTest::mouseClick(data->findChild<QToolButton*>("SpeedButton3"), Qt::LeftButton);
        QTest::mouseClick(data->findChild<QPushButton*>("btCancel"), Qt::LeftButton);
    });
    MainForm->action("FileNew")->trigger();
    // An empty queue means each click opened exactly one dialog and every handler ran.
    EXPECT_TRUE(answers.dialogHandlers.empty());
    EXPECT_EQ(answers.messages.join(" | ").toStdString(), "");
    EXPECT_EQ(opened.join(" | ").toStdString(),
              "TFormAuxConfig Convenio: | TFormAuxConfig Responsable: | TFormAuxConfig Solicitante: | "
              "TFormAuxConfig Indicaciones/motivo | TFormAuxConfig Medicación/tratamiento | "
              "TFormAuxConfig Observaciones | TFormOpenStudy");
    EXPECT_TRUE(doctors.contains("Dr. Nuevo")) << doctors.join(", ").toStdString();
    // The new doctor was also stored in the database, not only added to the combo box.
    const std::vector<std::string>& saved = ergoDatabase->getDoctors();
    EXPECT_NE(std::find(saved.begin(), saved.end(), "Dr. Nuevo"), saved.end());
    tearDownProgram();
}

TEST_F(StartupTest, WorkerHandOversRunFromTheEventLoop)
{
    // Hooks the dispatcher into Qt's event loop.
    installDispatcherPump();
    std::atomic<bool> ranOnMainThread{false};
    std::atomic<bool> done{false};
    const std::thread::id mainThread = std::this_thread::get_id();
    std::thread worker([&] {
        MainThreadDispatcher::instance().invoke([&] { ranOnMainThread = std::this_thread::get_id() == mainThread; });
        done = true;
    });
    // Only Qt's event loop runs here: the hand-over must reach it by itself.
    const bool reached = QTest::qWaitFor([&] { return done.load(); }, 30000);
    if (!reached)
        MainThreadDispatcher::instance().processPending();  // so that the worker can be joined
    worker.join();
    EXPECT_TRUE(reached);
    EXPECT_TRUE(ranOnMainThread);
}

TEST_F(StartupTest, AboutBoxShowsNameVersionAndOpensTheMakersLinks)
{
    // unknown starts as "kept" so the check can show that a key the version data lacks leaves the
    // output untouched.
    std::string product, file, unknown = "kept";
    getVersionString("ProductVersion", product);
    getVersionString("FileVersion", file);
    getVersionString("CompanyName", unknown);
    EXPECT_EQ(product, HELTRIX_VERSION_TEXT);
    // FileVersion is the product version with ".0" appended.
    EXPECT_EQ(file, std::string(HELTRIX_VERSION_TEXT) + ".0");
    EXPECT_EQ(unknown, "kept");

    TAboutBox about;
    EXPECT_EQ(about.windowTitle().toStdString(), "Acerca de...");
    EXPECT_EQ(about.ApplicationName->text().toStdString(), "Heltrix ECG Portátil");
    EXPECT_EQ(about.ProductVersion->text().toStdString(), "versión " + product + " (" + file + ")");
    EXPECT_EQ(about.AboutText->text().toStdString(),
              "Ante cualquier duda o sugerencia comuníquese con nuestro servicio técnico.");
    EXPECT_EQ(about.OKButton->text().toStdString(), "Cerrar");
    EXPECT_EQ(about.TechSupport->cursor().shape(), Qt::PointingHandCursor);

    CatalogueTranslator::setProgramLanguage("en");
    // Lets the language change be delivered so the box can retranslate its labels.
    QApplication::processEvents();
    EXPECT_EQ(about.ProductVersion->text().toStdString(), "version " + product + " (" + file + ")");
    EXPECT_EQ(about.Label2->text().toStdString(), "Technical support: ");
    // Restores Spanish for the rest of the test.
    CatalogueTranslator::setProgramLanguage("es");

    about.show();
    QApplication::processEvents();
    // The link's colour before any hover, used to check that it reverts.
    const QColor plain = about.TechSupport->palette().color(QPalette::WindowText);
    // The pointer's moves as the window system delivers them.
    auto moveOver = [](QWidget* widget) {
        // Any point inside the widget will do; the enter event carries the point in widget, window
        // and global coordinates.
        const QPointF at(2, 2);
        QEnterEvent enter(at, widget->mapTo(widget->window(), at), widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &enter);
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    };
    auto leave = [](QWidget* widget) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(widget, &event);
    };
    moveOver(about.TechSupport);
    EXPECT_EQ(about.TechSupport->palette().color(QPalette::WindowText), QColor(Qt::blue));
    leave(about.TechSupport);
    moveOver(about.WebSite);
    EXPECT_EQ(about.WebSite->palette().color(QPalette::WindowText), QColor(Qt::blue));
    // Moving to the web link leaves the support link back at its plain colour.
    EXPECT_EQ(about.TechSupport->palette().color(QPalette::WindowText), plain);
    // Over the rest of the panel, neither link stays blue.
    moveOver(about.Panel1);
    EXPECT_EQ(about.TechSupport->palette().color(QPalette::WindowText), plain);
    EXPECT_EQ(about.WebSite->palette().color(QPalette::WindowText), plain);

    UrlCatcher desktop;
    // Sends these schemes to the catcher's open slot, so no real mail client or browser is
    // launched.
    for (const char* scheme : {"mailto", "http", "https"})
        QDesktopServices::setUrlHandler(scheme, &desktop, "open");
    QTest::mouseClick(about.TechSupport, Qt::LeftButton);
    QTest::mouseClick(about.WebSite, Qt::LeftButton);
    // The handlers are removed so that later tests use the desktop's own handling again.
    for (const char* scheme : {"mailto", "http", "https"})
        QDesktopServices::unsetUrlHandler(scheme);
    ASSERT_EQ(desktop.opened.size(), 2u);
    EXPECT_EQ(desktop.opened[0].toString(), "mailto:" + TAboutBox::supportAddress());
    // Only the host of the web link is compared.
    EXPECT_EQ(desktop.opened[1].host(), TAboutBox::webSiteAddress());
    // No override cursor is left behind by the hovering and clicking.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    QTest::mouseClick(about.OKButton, Qt::LeftButton);
    EXPECT_EQ(about.result(), QDialog::Accepted);
    about.show();
    // Escape must close the box, and the result must still read Accepted afterwards.
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

} // namespace


namespace {

// Sets or clears the file's immutable flag (root may still not rename over
// it then); false when the file system or the process cannot.
bool setImmutable(const fs::path& file, bool immutable)
{
    // A read-only descriptor is enough for the flag ioctls.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // If reading the flags fails, done is false and the short-circuit below skips the set.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // Only the immutable bit is changed; every other flag is written back as read.
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

} // namespace

// A save killed half way that the next start cannot put back (a file it
// would put back over cannot be replaced): the start tells the operator in
// the program's language, once, and the study opens as it was only once the save
// is put back.
TEST_F(StartupTest, AStartWhoseSettlingFailsSaysSoInTheProgramLanguage)
{
    const fs::path folder = env.dataHome() / "Ostelmar" / "HeltrixECGPortatil";
    fs::create_directories(folder);
    assignBasicTypeLabels();
    int id = 0;
    {
        TVclErgoDatabase db(folder.string());
        ergoDatabase = &db;
        TErgoStudy* study = recordStudy(db, mitdbRecord("119"), 2);
        id = study->getId();
        study->setProperty("conclusion", "Antes.");
        db.saveStudy(study);
        db.closeStudy(study);
        ergoDatabase = nullptr;
    }
    // Another conclusion's save, killed between the two files it puts in
    // place.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        TVclErgoDatabase db(folder.string());
        ergoDatabase = &db;
        TErgoStudy* study = db.openStudy(id);
        study->setProperty("conclusion", "Después.");
        const fs::path journal = folder / ChangeJournal::fileName;
        // Counts the steps that put a file in place while the journal exists, and kills the child
        // at the second, leaving a save cut between its two files.
        writeSteps::watch([journal, placed = 0](const std::string& step) mutable {
            if (changeSteps::placesAFile(step) && fs::exists(journal) && ++placed == 2)
                ::raise(SIGKILL);
        });
        db.saveStudy(study);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child must have died by SIGKILL, proving that the watch fired during the save.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::ifstream in(folder / ChangeJournal::fileName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::optional<ChangeJournal> journal = ChangeJournal::parse(text.str());
    ASSERT_TRUE(journal);
    fs::path placed;
    {
        // Finds the journaled file that already holds its new content; placed ends as the last
        // such file.
        const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (const ChangeJournal::File& file : journal->files)
            if (holdsNewContent(dir.fd, file))
                placed = folder / file.name;
    }
    ASSERT_FALSE(placed.empty());
    // An immutable file cannot be replaced, so the next start cannot put the save back.
    if (!setImmutable(placed, true))
        GTEST_SKIP() << "no immutable files here";
    // Whatever fails below, the scratch folder can be removed.
    struct Mutable {
        fs::path file;
        ~Mutable() { setImmutable(file, false); }
    } mutableAtEnd{placed};

    struct Case {
        const char* lang;
        const char* notUndone;
        const char* failed;
    };
    const Case cases[] = {
        {"es_AR.UTF-8", "todavía no se ha deshecho", "No se pudo deshacer: "},
        {"en_US.UTF-8", "has not been undone yet", "It could not be undone: "},
    };
    for (const Case& c : cases) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.set(name, std::nullopt);
        env.set("LANG", fs::path(c.lang));
        // Records every message box shown during this start, saves the first as a picture, and
        // answers each with OK.
        ShownMessages shown(picturesFolder() + "/cut-save-at-start-" + std::string(c.lang, 5) + ".png");
        QString opened;
        // A start that says nothing ends after a while, failing below.
        QElapsedTimer waited;
        waited.start();
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            // Waits for the main window and a shown message, or gives up on the message after 20
            // s.
            if (MainForm == nullptr || !MainForm->isVisible() || (shown.texts.isEmpty() && waited.elapsed() < 20000))
                return;
            poll->stop();
            poll->deleteLater();
            try {
                // openStudy may throw here; in that case the exception text is kept instead of a
                // conclusion.
                if (TErgoStudy* study = ergoDatabase->openStudy(id)) {
                    opened = QString::fromStdString(study->getProperty("conclusion"));
                    ergoDatabase->closeStudy(study);
                }
            } catch (const std::exception& e) {
                opened = QString::fromUtf8(e.what());
            }
            MainForm->close();
        });
        poll->start(10);
        EXPECT_EQ(WinMain(), 0) << c.lang;
        programInstanceLock().release();
        ASSERT_FALSE(shown.texts.isEmpty()) << c.lang;
        // One refusal, one message.
        EXPECT_EQ(shown.texts.size(), 1) << shown.texts.join("\n---\n").toStdString();
        const std::string message = shown.texts.front().toStdString();
        EXPECT_NE(message.find(c.notUndone), std::string::npos) << message;
        EXPECT_NE(message.find(c.failed), std::string::npos) << message;
        EXPECT_NE(message.find(folder.string()), std::string::npos) << message;
        // The unfinished save's conclusion must never appear: the study shows either its old
        // conclusion or an error naming its id.
        EXPECT_NE(opened.toStdString(), "Después.") << c.lang;
        EXPECT_TRUE(opened.toStdString() == "Antes." || opened.contains(QString::number(id))) << opened.toStdString();
    }
    // Clearing the flag lets the start below put the save back.
    ASSERT_TRUE(setImmutable(placed, false));
    // Put back whole by the next start that can.
    TVclErgoDatabase db(folder.string());
    ergoDatabase = &db;
    TErgoStudy* study = db.openStudy(id);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getProperty("conclusion"), "Antes.");
    db.closeStudy(study);
    ergoDatabase = nullptr;
    EXPECT_FALSE(fs::exists(folder / ChangeJournal::fileName));
}

#include "StartupTest.moc"
