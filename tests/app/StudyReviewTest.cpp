#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QTextEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "study/ReadOnlyFolder.h"
#include "AppTestSupport.h"
#include "RecordedStudy.h"
#include "analysis/TBeatClass.h"
#include "app/StudyOpening.h"
#include "app/TFormStudy.h"
#include "app/TFrameConclusionView.h"
#include "app/TFrameDataView.h"
#include "app/TFrameECGView.h"
#include "app/TFrameReportView.h"
#include "dialogs/TFrameRichEdit.h"
#include "signal/TBeat.h"
#include "analysis/TErgoAnalysis.h"
#include "study/TErgoResultSet.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/ChildProcess.h"
#include "support/ScratchEnvironment.h"

namespace {

// Keeps the steps a classification reports; can throw at one of them.
class StepRecorder : public IBeatClassificatorObserver {
public:
    void classificationProgress(TBeatClassificator*, const char* step, double) override
    {
        if (steps.empty() || steps.back() != step)
            steps.emplace_back(step);
        if (throwAt == step)
            throw TextError("clasificador roto");
    }
    std::vector<std::string> steps;
    std::string throwAt;
};

int validBeats(TRawFileBeatList* list)
{
    int valid = 0;
    TBeat beat;
    for (int i = 0; i < list->getCount(); ++i)
        if (list->getBeat(i, beat) && beat.isValid())
            ++valid;
    return valid;
}

// Record 119 (ventricular bigeminy), its first two minutes, as a session
// leaves it.
class StudyReviewTest : public StudyDatabaseFixture {
protected:
    void SetUp() override
    {
        StudyDatabaseFixture::SetUp();
        study = recordStudy(*db, mitdbRecord("119"), 120.0);
        host.resize(900, 600);
        host.show();
        StudyOpening::setWindowHost([this](TFormStudy* w) {
            window = w;
            w->setWindowState(Qt::WindowNoState);
            w->resize(1400, 900);
            w->show();
        });
    }

    void TearDown() override
    {
        StudyOpening::setWindowHost({});
        delete window.data();
        StudyDatabaseFixture::TearDown();
    }

    // Leaves the study stored as a recording cut before it was processed,
    // closed; answers its id.
    int closeAsCut()
    {
        const int id = study->getId();
        study->setStatus(NEW_STUDY);
        db->saveStudy(study);
        db->closeStudy(study);
        study = nullptr;
        return id;
    }

    // Classifies as after a recording, then reopens the study the way the
    // new-study flow does.
    int classifyAndClose(bool classify)
    {
        StudyOpening::classifyBeats(&host, study, classify);
        const int id = study->getId();
        db->closeStudy(study);
        study = nullptr;
        return id;
    }

    QWidget host;
    TErgoStudy* study = nullptr;
    QPointer<TFormStudy> window;
};

TEST_F(StudyReviewTest, ClassificationAfterARecordingGroupsTheBeatsAndTakesThePanelDown)
{
    auto* panel = new TClassificationProgressPanel(&host);
    StepRecorder steps;
    ASSERT_GT(study->getBeatList()->getCount(), 100);
    StudyOpening::classifyBeats(&host, study, true, &steps);

    // Two minutes make one cluster group: nothing to merge.
    EXPECT_EQ(steps.steps, (std::vector<std::string>{"classes", "labeling"}));
    EXPECT_EQ(panel->lbClassificationStage->text(), QString("Etiquetando latidos..."));
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The bigeminy record's beats fall into labelled classes, normal and
    // ventricular ones among them, and every valid beat is in a class.
    TRawFileBeatClassification* classes = study->getBeatClassification();
    EXPECT_GE(classes->getClassCount(), 2);
    int classified = classes->getDefaultClass()->getBeatCount();
    bool normal = false, ventricular = false;
    for (TBeatClass* c = classes->getFirstClass(); c; c = classes->getNextClass()) {
        classified += c->getBeatCount();
        normal |= c->getLabel() == "Normal";
        ventricular |= c->getLabel() == "Ventricular";
        EXPECT_FALSE(c->getLabel().empty());
    }
    EXPECT_TRUE(normal);
    EXPECT_TRUE(ventricular);
    EXPECT_EQ(classified, validBeats(study->getBeatList()));

    // The analyses run over the classes.
    study->markFalseBeat(3);
    ASSERT_TRUE(study->needsAnalysis());
    StudyOpening::updateStudyResults(study);
    EXPECT_FALSE(study->needsAnalysis());
    EXPECT_FALSE(study->getAnalysis("PVC")->getResultKeys().empty());
}

TEST_F(StudyReviewTest, ARecordingIsProcessedAndShownInAStudyWindow)
{
    auto* panel = new TClassificationProgressPanel(&host);
    const int id = study->getId();
    TFormStudy* shown = StudyOpening::showRecordedStudy(&host, *db, study, true);
    study = nullptr;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, window.data());
    EXPECT_TRUE(panel->isHidden());
    TErgoStudy* reopened = shown->getStudy();
    EXPECT_EQ(reopened->getId(), id);
    EXPECT_EQ(reopened->getStatus(), PROCESSED_STUDY);
    EXPECT_FALSE(reopened->needsAnalysis());
    EXPECT_GE(reopened->getBeatClassification()->getClassCount(), 2);
    EXPECT_TRUE(db->isStudyOpen(id));
}

TEST_F(StudyReviewTest, WithoutClassifyingEveryValidBeatGoesToTheDefaultClass)
{
    StudyOpening::classifyBeats(&host, study, false);
    TRawFileBeatClassification* classes = study->getBeatClassification();
    EXPECT_EQ(classes->getDefaultClass()->getBeatCount(), validBeats(study->getBeatList()));
    EXPECT_EQ(classes->getClassCount(), 0);
}

TEST_F(StudyReviewTest, APanelIsTakenDownAlsoWhenTheClassifierThrows)
{
    auto* panel = new TClassificationProgressPanel(&host);
    for (const char* step : {"classes", "labeling"}) {
        StepRecorder failing;
        failing.throwAt = step;
        EXPECT_THROW(StudyOpening::classifyBeats(&host, study, true, &failing), TextError) << step;
        EXPECT_TRUE(panel->isHidden()) << step;
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << step;
    }
}

TEST_F(StudyReviewTest, AStoredStudyOpensAndIsReviewedBeatByBeat)
{
    const int id = classifyAndClose(true);
    TFormStudy* opened = StudyOpening::openStoredStudy(&host, *db, id);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened, window.data());
    TErgoStudy* reviewed = opened->getStudy();
    EXPECT_FALSE(reviewed->needsAnalysis());
    EXPECT_EQ(opened->windowTitle(), QString("Estudio: Registro MIT-BIH 119 - ") +
                                         QLocale().toString(QDate(2026, 12, 14), QLocale::ShortFormat));

    auto* ecg = dynamic_cast<TFrameECGView*>(opened->getView("ecg"));
    auto* data = dynamic_cast<TFrameDataView*>(opened->getView("data"));
    ASSERT_NE(ecg, nullptr);
    ASSERT_NE(data, nullptr);
    for (int k = 0; k < TFrameECGView::stripCount; ++k) {
        ASSERT_NE(ecg->getStrip(k)->getSignal(), nullptr);
        EXPECT_EQ(ecg->getStrip(k)->getVisibleChannelCount(), 3) << k;
    }

    // It opens at the last beat, in the strips and in the beat-data view.
    TBeat last;
    ASSERT_TRUE(reviewed->getBeatList()->getLastBeat(last));
    EXPECT_EQ(ecg->getStrip(3)->getSelectedBeatId(), last.getIndex());
    EXPECT_EQ(data->getSelectedBeat(), last.getIndex());

    // A click on another beat of a strip shows it in the beat-data view.
    opened->showView("data");
    QApplication::processEvents();
    TLinearEcgDisplay* strip = ecg->getStrip(1);
    TBeat target;
    ASSERT_TRUE(reviewed->getBeatList()->findBeatAfter(strip->getStartTime() + 1.0, target));
    const int x = static_cast<int>((target.getTime() + target.duration / 2 - strip->getStartTime()) * strip->width() /
                                   strip->getSpan());
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(x, strip->height() / 3));
    EXPECT_EQ(data->getSelectedBeat(), target.getIndex());
    EXPECT_EQ(ecg->getStrip(0)->getSelectedBeatId(), target.getIndex());
    QTreeWidgetItem* root = data->treeData->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), QString("Latido  [id=%1]").arg(target.getIndex()));
    EXPECT_TRUE(root->child(0)->text(0).startsWith("Tipo= "));

    const QString picture = QString::fromStdString(picturesFolder() + "/study-window.png");
    EXPECT_TRUE(opened->grab().save(picture));

    // "Falso latido" excludes it once, for all four strips.
    auto* remove = ecg->findChild<QAction*>("ActionDeleteBeat");
    auto* recover = ecg->findChild<QAction*>("ActionUndeleteBeat");
    const int excludedBefore = reviewed->getBeatClassification()->getExcludedClass()->getBeatCount();
    remove->trigger();
    EXPECT_TRUE(reviewed->needsAnalysis());
    EXPECT_EQ(reviewed->getBeatClassification()->getExcludedClass()->getBeatCount(), excludedBefore + 1);
    EXPECT_EQ(data->treeData->topLevelItem(0)->child(0)->text(0), QString("Falso latido"));
    StudyOpening::updateStudyResults(reviewed);
    EXPECT_FALSE(reviewed->needsAnalysis());

    recover->trigger();
    EXPECT_TRUE(reviewed->needsAnalysis());
    EXPECT_EQ(reviewed->getBeatClassification()->getExcludedClass()->getBeatCount(), excludedBefore);
    EXPECT_TRUE(data->treeData->topLevelItem(0)->child(0)->text(0).startsWith("Tipo= "));

    // Closing keeps the edits and lets go of the study.
    EXPECT_TRUE(opened->close());
    EXPECT_FALSE(db->isStudyOpen(id));
}

TEST_F(StudyReviewTest, ATwelveLeadRecordingInTheStudyWindow)
{
    db->closeStudy(study);
    study = recordStudy(*db, ptbdbRecord("s0010_re"), 38.0);
    ASSERT_GT(study->getBeatList()->getCount(), 30);
    TFormStudy* shown = StudyOpening::showRecordedStudy(&host, *db, study, true);
    study = nullptr;
    ASSERT_NE(shown, nullptr);
    shown->showView("data");
    QApplication::processEvents();
    auto* ecg = dynamic_cast<TFrameECGView*>(shown->getView("ecg"));
    ASSERT_NE(ecg, nullptr);
    for (int k = 0; k < TFrameECGView::stripCount; ++k)
        EXPECT_EQ(ecg->getStrip(k)->getVisibleChannelCount(), 3) << k;
    EXPECT_TRUE(shown->grab().save(QString::fromStdString(picturesFolder() + "/study-window-12-lead.png")));
}

TEST_F(StudyReviewTest, AStudyTheDatabaseCannotOpenShowsTheErrorAndOpensNothing)
{
    const int id = classifyAndClose(true);
    MessageBoxAnswerer answerer;
    EXPECT_EQ(StudyOpening::openStoredStudy(&host, *db, id + 1000), nullptr);
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_TRUE(answerer.texts[0].startsWith("Error al abrir estudio: ")) << answerer.texts[0].toStdString();
    EXPECT_TRUE(window.isNull());

    // A study whose own file is gone: the error is shown and the study is not
    // left open.
    std::filesystem::remove(db->studyFile(id, "study").path());
    EXPECT_EQ(StudyOpening::openStoredStudy(&host, *db, id), nullptr);
    EXPECT_EQ(answerer.texts.size(), 2u);
    EXPECT_FALSE(db->isStudyOpen(id));
    EXPECT_TRUE(window.isNull());
}

// A study whose signal file is a link to a file outside the folder is
// refused as damaged, naming the file, and the file outside is not written.
TEST_F(StudyReviewTest, AStudyWhoseSignalFileIsALinkIsRefusedNamingTheFile)
{
    const int id = classifyAndClose(true);
    const std::filesystem::path outside = env.root() / "outside.ecg";
    std::filesystem::copy_file(db->studyFile(id, "ecg").path(), outside);
    std::filesystem::remove(db->studyFile(id, "ecg").path());
    std::filesystem::create_symlink(outside, db->studyFile(id, "ecg").path());
    const std::string before = ScratchEnvironment::readFile(outside);

    QString shown;
    QTimer grabber;
    QObject::connect(&grabber, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown = box->text();
        box->grab().save(QString::fromStdString(picturesFolder() + "/study-signal-file-a-link.png"));
        box->button(QMessageBox::Ok)->click();
    });
    grabber.start(5);
    EXPECT_EQ(StudyOpening::openStoredStudy(&host, *db, id), nullptr);
    EXPECT_TRUE(shown.startsWith("Error al abrir estudio: ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromStdString(db->studyFile(id, "ecg").path()) +
                               QString::fromUtf8("': no es un archivo común (es un enlace, una carpeta u otro tipo "
                                                 "de archivo).")))
        << shown.toStdString();
    EXPECT_FALSE(db->isStudyOpen(id));
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(ScratchEnvironment::readFile(outside), before);
}

}  // namespace

namespace {

std::string studyStem(int id)
{
    char stem[16];
    std::snprintf(stem, sizeof stem, "%08d", id);
    return stem;
}

std::string readBytes(const std::filesystem::path& file) { return ScratchEnvironment::readFile(file); }

// Takes from this process, while it lives, what lets root write where the
// permissions say no, and the folder's write permission itself, so the
// folder is read-only to the program as it is on read-only media.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder) : folder(folder)
    {
        setWritable(folder, false);
        header.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header, saved) == 0) {
            __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                lowered[cap / 32].effective &= ~(1u << (cap % 32));
            ::syscall(SYS_capset, &header, lowered);
        }
    }
    ~ReadOnlyFolder()
    {
        ::syscall(SYS_capset, &header, saved);
        setWritable(folder, true);
    }

private:
    std::filesystem::path folder;
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2] = {};
};

} // namespace

// A recording cut before its end, in a folder that cannot be written (a
// copy on read-only media): it opens for review as it was recorded, with no
// error, and nothing in the folder changes.
TEST_F(StudyReviewTest, ACutStudyInAFolderThatCannotBeWrittenOpensAsRecorded)
{
    const int samples = study->getSignal()->getSampleCount();
    const int id = closeAsCut();
    db.reset();
    ergoDatabase = nullptr;
    std::map<std::string, std::uintmax_t> before;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        before[entry.path().filename().string()] = std::filesystem::file_size(entry.path());
    {
        ReadOnlyFolder readOnly(folder());
        db = std::make_unique<TVclErgoDatabase>();
        ergoDatabase = db.get();
        ASSERT_TRUE(db->isReadOnly());
        MessageBoxAnswerer answerer;
        TFormStudy* opened = StudyOpening::openStoredStudy(&host, *db, id);
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(answerer.texts.empty()) << answerer.texts[0].toStdString();
        EXPECT_EQ(opened->getStudy()->getSignal()->getSampleCount(), samples);
        opened->showView("ecg");
        QApplication::processEvents();
        EXPECT_TRUE(opened->grab().save(QString::fromStdString(picturesFolder() + "/read-only-cut-study.png")));
        // It prints: the report saved as PDF elsewhere.
        auto* report = dynamic_cast<TFrameReportView*>(opened->getView("report"));
        ASSERT_NE(report, nullptr);
        QTemporaryDir elsewhere;
        const QString pdf = elsewhere.filePath(QStringLiteral("read-only.pdf"));
        QStringList errors;
        report->chooseSaveFile = [pdf](const QString&) { return pdf; };
        report->showError = [&errors](const QString& text) { errors << text; };
        opened->showView("report");
        QApplication::processEvents();
        opened->sendCommand("saveReport");
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_GT(QFileInfo(pdf).size(), 0);
        EXPECT_TRUE(answerer.texts.empty()) << answerer.texts[0].toStdString();
        // Closed as the physician closes it: nothing was changed, so
        // nothing is saved and nothing is asked.
        EXPECT_TRUE(opened->close());
        EXPECT_TRUE(answerer.texts.empty()) << answerer.texts[0].toStdString();
        delete window.data();
    }
    std::map<std::string, std::uintmax_t> after;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        after[entry.path().filename().string()] = std::filesystem::file_size(entry.path());
    EXPECT_EQ(after, before);
}

namespace {

// The text of a PDF as pdftotext reads it (empty when it failed).
QString pdfText(const QString& pdf)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    return tool.waitForFinished(20000) ? QString::fromUtf8(tool.readAllStandardOutput()) : QString();
}

} // namespace

// The conclusion edited and the report view chosen, "No" answered: the edits
// are gone, the editor shows the stored conclusion again and the report
// prints it. In a folder that cannot be written the physician first answers
// "Yes", the save is refused, and the report still prints only what is
// stored; "No" then discards the edits as in a writable folder.
TEST_F(StudyReviewTest, NoDiscardsTheConclusionsEditsFromTheEditorAndTheReport)
{
    const std::string stored =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Tahoma;}}\\pard\\f0\\fs18 Ritmo "
        "sinusal.\\par\r\n}\r\n";
    study->setProperty("conclusion", stored);
    db->saveStudy(study);
    const int id = classifyAndClose(true);
    QTemporaryDir elsewhere;

    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable folder" : "read-only folder");
        db.reset();
        ergoDatabase = nullptr;
        std::optional<ReadOnlyFolder> readOnly;
        if (!writable)
            readOnly.emplace(folder());
        db = std::make_unique<TVclErgoDatabase>();
        ergoDatabase = db.get();
        ASSERT_EQ(db->isReadOnly(), !writable);

        TFormStudy* opened = StudyOpening::openStoredStudy(&host, *db, id);
        ASSERT_NE(opened, nullptr);
        QApplication::setActiveWindow(opened);
        ASSERT_TRUE(QTest::qWaitForWindowActive(opened));
        auto* view = dynamic_cast<TFrameConclusionView*>(opened->getView("conclusion"));
        auto* report = dynamic_cast<TFrameReportView*>(opened->getView("report"));
        ASSERT_NE(view, nullptr);
        ASSERT_NE(report, nullptr);
        QTextEdit* editor = view->frmConclusionEdit->richEditText;
        const QString pdf = elsewhere.filePath(writable ? "writable.pdf" : "read-only.pdf");
        QStringList errors;
        report->chooseSaveFile = [pdf](const QString&) { return pdf; };
        report->showError = [&errors](const QString& text) { errors << text; };
        auto printed = [&] {
            QFile::remove(pdf);
            opened->sendCommand("saveReport");
            return pdfText(pdf);
        };

        opened->showView("conclusion");
        QApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 5000));
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(editor, " Borrador");
        ASSERT_EQ(editor->toPlainText(), "Ritmo sinusal. Borrador");

        if (!writable) {
            MessageBoxAnswerer yes(QMessageBox::Yes);
            opened->showView("report");
            QApplication::processEvents();
            ASSERT_GE(yes.texts.size(), 2u);
            EXPECT_EQ(yes.texts[0], QString::fromUtf8("El informe ha sido modificado ¿Desea guardar los cambios?"));
            const QString page = printed();
            EXPECT_TRUE(page.contains("Ritmo sinusal.")) << page.toStdString();
            EXPECT_FALSE(page.contains("Borrador")) << "a refused save prints what is stored";
            // Back in the conclusion view the edits are still there to
            // be kept or discarded.
            QApplication::setActiveWindow(opened);
            ASSERT_TRUE(QTest::qWaitForWindowActive(opened));
            opened->showView("conclusion");
            QApplication::processEvents();
            ASSERT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 5000));
            EXPECT_EQ(editor->toPlainText(), "Ritmo sinusal. Borrador");
        }

        MessageBoxAnswerer no(QMessageBox::No);
        opened->showView("report");
        QApplication::processEvents();
        ASSERT_EQ(no.texts.size(), 1u);
        EXPECT_EQ(no.texts[0], QString::fromUtf8("El informe ha sido modificado ¿Desea guardar los cambios?"));
        EXPECT_EQ(editor->toPlainText(), "Ritmo sinusal.");
        EXPECT_FALSE(editor->document()->isModified());
        const QString page = printed();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_TRUE(page.contains("Ritmo sinusal.")) << page.toStdString();
        EXPECT_FALSE(page.contains("Borrador")) << page.toStdString();
        const QString kept = QString::fromStdString(picturesFolder()) +
                             (writable ? "/conclusion-discarded.pdf" : "/conclusion-discarded-read-only.pdf");
        QFile::remove(kept);
        QFile::copy(pdf, kept);
        EXPECT_EQ(no.texts.size(), 1u) << no.texts.back().toStdString();
        delete window.data();
    }
}

// A recording that another program still has open (it records it, or
// processes it) is not processed here: it opens for review as it was
// recorded, with no error, and none of its files is written.
TEST_F(StudyReviewTest, AStudyAnotherProgramHoldsOpensAsRecordedWithoutWriting)
{
    const int samples = study->getSignal()->getSampleCount();
    const int id = closeAsCut();
    Child recorder(
        [&] {
            auto* other = new TVclErgoDatabase(folder().string());
            ergoDatabase = other;
            return other->openStudy(id) ? std::string("open") : std::string("not listed");
        },
        true);
    recorder.start();
    ASSERT_EQ(recorder.answer(), "open");
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        if (entry.path().stem() == studyStem(id))
            before[entry.path().filename().string()] = readBytes(entry.path());

    std::optional<MessageBoxAnswerer> answerer(std::in_place);
    TFormStudy* opened = StudyOpening::openStoredStudy(&host, *db, id);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(answerer->texts.empty()) << answerer->texts[0].toStdString();
    answerer.reset();
    EXPECT_EQ(opened->getStudy()->getStatus(), NEW_STUDY);
    EXPECT_EQ(opened->getStudy()->getSignal()->getSampleCount(), samples);
    // The other program writes its classes meanwhile; closing the window
    // here keeps them.
    const std::string classes = studyStem(id) + ".class";
    before[classes] = before[classes] + std::string(16, '\0');
    ScratchEnvironment::writeFile(folder() / classes, before[classes]);
    // A class edit made here cannot be saved: closing says so, naming the
    // study, instead of dropping it unsaid, and "No" keeps the window.
    ASSERT_NE(opened->getStudy()->getBeatClassification()->createNewClass(), nullptr);
    {
        MessageBoxAnswerer no(QMessageBox::No);
        EXPECT_FALSE(opened->close());
        ASSERT_EQ(no.texts.size(), 1u);
        EXPECT_TRUE(no.texts[0].contains(QString::fromUtf8("El estudio %1 se encuentra abierto en otro programa").arg(id)))
            << no.texts[0].toStdString();
    }
    {
        MessageBoxAnswerer yes(QMessageBox::Yes);
        EXPECT_TRUE(opened->close());
        EXPECT_EQ(yes.texts.size(), 1u);
    }
    QApplication::processEvents();
    delete window.data();
    for (const auto& [name, bytes] : before)
        EXPECT_TRUE(readBytes(folder() / name) == bytes) << name << " was written";
    recorder.end();
}

// A recording another program still holds, only looked at here (each view
// shown), closes without a question; with conclusion text typed, "No" to
// keeping it is the one question: the reader made no other change.
TEST_F(StudyReviewTest, AStudyAnotherProgramHoldsClosesQuietlyWhenOnlyLookedAt)
{
    const int id = closeAsCut();
    // Still being recorded: its classes are written only when the recording ends.
    std::filesystem::resize_file(folder() / (studyStem(id) + ".class"), 0);
    Child recorder(
        [&] {
            auto* other = new TVclErgoDatabase(folder().string());
            ergoDatabase = other;
            return other->openStudy(id) ? std::string("open") : std::string("not listed");
        },
        true);
    recorder.start();
    ASSERT_EQ(recorder.answer(), "open");

    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "conclusion typed, No answered" : "only viewed");
        MessageBoxAnswerer no(QMessageBox::No);
        TFormStudy* opened = StudyOpening::openStoredStudy(&host, *db, id);
        ASSERT_NE(opened, nullptr);
        ASSERT_TRUE(db->isStudyHeldElsewhere(id));
        QApplication::setActiveWindow(opened);
        ASSERT_TRUE(QTest::qWaitForWindowActive(opened));
        for (const char* view : {"ecg", "data", "report", "conclusion"}) {
            opened->showView(view);
            QApplication::processEvents();
        }
        if (typed) {
            auto* conclusion = dynamic_cast<TFrameConclusionView*>(opened->getView("conclusion"));
            ASSERT_NE(conclusion, nullptr);
            QTextEdit* editor = conclusion->frmConclusionEdit->richEditText;
            ASSERT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 5000));
            QTest::keyClicks(editor, "Borrador");
        }
        EXPECT_TRUE(opened->close());
        ASSERT_EQ(no.texts.size(), typed ? 1u : 0u) << no.texts.back().toStdString();
        if (typed) {
            EXPECT_EQ(no.texts[0], QString::fromUtf8("El informe ha sido modificado ¿Desea guardar los cambios?"));
        }
        QApplication::processEvents();
        delete window.data();
    }
    recorder.end();
}
