#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "../support/ScratchEnvironment.h"
#include "acquisition/TErgoManager.h"
#include "analysis/TBeatClassification.h"
#include "app/TFormSession.h"
#include "platform/TextError.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"
#include "tools/ecgunit/PtyUnitEmulator.h"
#include "tools/ecgunit/UnitRecording.h"
#include "platform/MainThreadDispatcher.h"
#include "trace/Traza.h"

// Answers the modal windows that a window under test opens, as an operator
// would: message boxes are read and answered with the next queued button (OK
// or the box's default when none is queued); other dialogs go to the next
// queued handler. Windows the test shows itself are ignored.
class OperatorAnswers : public QObject {
public:
    OperatorAnswers()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }
    void ignore(QWidget* w) { ignored.insert(w); }

    std::deque<QMessageBox::StandardButton> answers;
    std::deque<std::function<void(QDialog*)>> dialogHandlers;
    QStringList messages;
    // The message boxes of these texts are kept as pictures in these files.
    std::map<QString, QString> pictures;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // A handler may open further windows (a question while it ends a
        // session): those are answered while the handler still runs.
        if (!modal || ignored.count(modal) || handling.count(modal) || !modal->isVisible())
            return;
        handling.insert(modal);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->text();
            if (const auto picture = pictures.find(box->text()); picture != pictures.end())
                box->grab().save(picture->second);
            QMessageBox::StandardButton answer = QMessageBox::Ok;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            QAbstractButton* button = box->button(answer);
            if (!button)
                button = box->defaultButton() ? static_cast<QAbstractButton*>(box->defaultButton())
                                              : box->buttons().value(0);
            if (button)
                button->click();
            handling.erase(modal);
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            if (dialogHandlers.empty()) {
                handling.erase(modal);
                return;
            }
            auto handler = dialogHandlers.front();
            dialogHandlers.pop_front();
            // Run from an event of its own: a timer is not fired again while
            // its own handler runs, and the handler's windows still need
            // answering.
            QTimer::singleShot(0, this, [this, handler, dialog, modal] {
                handler(dialog);
                handling.erase(modal);
            });
        } else {
            handling.erase(modal);
        }
    }

    QTimer timer;
    std::set<QWidget*> ignored;
    std::set<QWidget*> handling;
};

// The text of a printed PDF as pdftotext lays it out (empty when it failed).
inline QString printedText(const QString& pdf)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    return tool.waitForFinished(20000) ? QString::fromUtf8(tool.readAllStandardOutput()) : QString();
}

// Lets a recording session record `seconds` more of signal, running the
// event loop meanwhile. The operator's pauses are counted in recorded signal:
// on a busy machine the wall clock runs ahead of what the window received.
inline bool recordFor(TFormSession* session, double seconds)
{
    TErgoManager* engine = session->getEngine();
    if (!engine)
        return false;
    const double until = engine->getCurrentTime() + seconds;
    return QTest::qWaitFor(
        [&] { return session->getEngine() == engine && engine->getCurrentTime() >= until; },
        static_cast<int>(60000 + 10000 * seconds));
}

// The reference 12-lead recording the unit emulator plays.
inline const UnitRecording& unitRecording()
{
    static const UnitRecording recording = UnitRecording::fromRecord(ECG_DATA_DIR "/ptbdb/s0010_re");
    return recording;
}

// The worker threads' hand-overs run from Qt's event loop, as in the program.
inline void pumpHandOversFromEventLoop()
{
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::instance();
    dispatcher.bindToCurrentThread();
    dispatcher.setWakeUpHandler([] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { MainThreadDispatcher::instance().processPending(); },
                                      Qt::QueuedConnection);
    });
}

inline void ensureBasicTypeLabels()
{
    try {
        TBeatClassification::getBasicTypeLabel(0);
    } catch (const TextError&) {
        const char* labels[] = {"Normal", "Ventricular", "Supra ventricular", "Fusión", "Indeterminado"};
        for (int code = 0; code < 5; ++code)
            TBeatClassification::setBasicTypeLabel(code, labels[code]);
    }
}

// The process's trace log, written into one temporary folder for the whole
// test run (the logger keeps its day's file open); a test reads what was
// written since its mark. Other tests point the one logger elsewhere (a
// program start-up at its own data folder), so a mark takes it back.
class SessionTraceLog {
public:
    static SessionTraceLog& instance()
    {
        static SessionTraceLog log;
        return log;
    }
    std::size_t mark() const
    {
        Traza* traza = Traza::getInstance();
        traza->setPath(folder.string() + "/");
        traza->setPrefix("TrazaAplicacion");
        return all().size();
    }
    std::string since(std::size_t mark) const
    {
        const std::string text = all();
        return text.substr(std::min(mark, text.size()));
    }
    std::string all() const
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            text += ScratchEnvironment::readFile(entry.path());
        return text;
    }
    ~SessionTraceLog()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

private:
    SessionTraceLog()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ecg-trace-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        Traza* traza = Traza::getInstance();
        traza->setPath(folder.string() + "/");
        traza->setPrefix("TrazaAplicacion");
        const char* modules[] = {"GUI", "ADQ", nullptr};
        traza->configure("Software\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion", modules);
    }
    std::filesystem::path folder;
};

// A scratch database; a new empty study of a new patient, as the new-study
// flow makes it.
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureBasicTypeLabels();
        pumpHandOversFromEventLoop();
        traceMark = SessionTraceLog::instance().mark();
        std::filesystem::create_directories(folder());
        db = std::make_unique<TVclErgoDatabase>();
        ergoDatabase = db.get();
    }
    void TearDown() override
    {
        if (ergoDatabase == db.get())
            ergoDatabase = nullptr;
        db.reset();
    }

    std::filesystem::path folder() const { return env.dataHome() / "Ostelmar" / "HeltrixECGPortatil"; }
    // What the trace log received during this test.
    std::string traceText() const { return SessionTraceLog::instance().since(traceMark); }

    TErgoStudy* newStudy(int channels = 13, int rate = 800)
    {
        TErgoDatabase::PatientData p;
        setField(p.name, "Ana");
        setField(p.surname, "Pérez");
        db->addPatient(p);
        TErgoDatabase::StudyData d;
        d.status = 2;
        setField(d.studyDateTime, "20261214081500");
        setField(d.ECGSamplingRate, std::to_string(rate));
        setField(d.ECGChannels, std::to_string(channels));
        setField(d.ECGResolution, "12");
        setField(d.ECGGainMin, "-9.09");
        setField(d.ECGGainMax, "9.09");
        setField(d.protocolType, "ECG");
        TErgoStudy* study = db->createStudy(d);
        db->setStudyPatient(study, p.id);
        return study;
    }

    ScratchEnvironment env;
    std::unique_ptr<TVclErgoDatabase> db;
    std::size_t traceMark = 0;
};
