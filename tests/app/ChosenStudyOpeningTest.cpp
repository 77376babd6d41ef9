// "Abrir estudio" in a program that shares its study folder with another
// program: the study chosen in the list is the one that opens, or none.
#include <gtest/gtest.h>

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "AppTestSupport.h"
#include "MainFormTestSupport.h"
#include "app/ProgramWindows.h"
#include "app/StudyOpening.h"
#include "app/TFormStudy.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormOpenStudy.h"
#include "study/ChildProcess.h"
#include "study/FixedText.h"
#include "study/StudyHandle.h"
#include "study/StudyUseLock.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "support/PausedWriter.h"

namespace {

// A processed study of the listed patient of that surname, or of a new one.
int storeStudy(TVclErgoDatabase& base, const std::string& surname, const std::string& name, const char* date)
{
    TErgoDatabase::PatientData patient;
    setField(patient.name, name);
    setField(patient.surname, surname);
    TErgoDatabase::StudyData data;
    setField(data.studyDateTime, date);
    setField(data.ECGSampleFormat, "signed short");
    setField(data.ECGSamplingRate, "800");
    setField(data.ECGChannels, "13");
    setField(data.protocolType, "ECG");
    TErgoStudy* study = base.createStudyForPatient(
        patient, data, [&](const TErgoDatabase::PatientData& p) { return fieldText(p.surname) == surname; });
    std::vector<std::int16_t> samples(13 * 4000, 9);
    study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
    study->setStatus(PROCESSED_STUDY);
    base.saveStudy(study);
    base.closeStudy(study);
    return data.id;
}

class ChosenStudyOpening : public AppTest {
protected:
    void SetUp() override
    {
        assignBasicTypeLabels();
        form = std::make_unique<TMainForm>();
        createProgramWindows(form.get());
        connectProgramWindows(*form);
        form->resize(1280, 800);
        form->show();
    }
    void TearDown() override
    {
        dropPendingModalActs();
        for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
            sub->close();
        QApplication::processEvents();
        destroyProgramWindows();
        form.reset();
    }

    // In the open-study dialog, the row of study id chosen and OK pressed.
    static void chooseRow(QWidget* modal, int id)
    {
        auto* dialog = qobject_cast<TFormOpenStudy*>(modal);
        ASSERT_NE(dialog, nullptr);
        QTreeWidget* list = dialog->listStudies;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0).toInt() == id)
                list->setCurrentItem(list->topLevelItem(i));
        QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    }

    std::unique_ptr<TMainForm> form;
};

} // namespace

// The row of study N of "Pérez Juana" is chosen and OK pressed; before the
// study opens, another program deletes it and records a study that gets N.
// Nothing opens, and the operator is told the study is not in the database.
TEST_F(ChosenStudyOpening, AStudyReplacedAfterItsRowWasChosenIsNotOpened)
{
    storeStudy(*ergoDatabase, "Pérez", "Juana", "20261213090000");
    const int id = storeStudy(*ergoDatabase, "Pérez", "Juana", "20261214090000");
    const std::string folder = ergoDatabase->getFolder();

    std::string made;
    QStringList told;
    onNextModal([&](QWidget* modal) {
        ASSERT_NO_FATAL_FAILURE(chooseRow(modal, id));
        Child other([&] {
            TVclErgoDatabase base(folder);
            ergoDatabase = &base;
            base.deleteStudy(id);
            return std::to_string(storeStudy(base, "ecgrecord", "ecgrecord", "20261215101010"));
        });
        other.start();
        made = other.answer();
        onNextModal([&](QWidget* box) {
            if (auto* message = qobject_cast<QMessageBox*>(box))
                told << message->text();
            static_cast<QDialog*>(box)->accept();
        });
    });
    form->action("FileOpen")->trigger();
    QApplication::processEvents();

    ASSERT_EQ(made, std::to_string(id)) << "the other program's study has another id";
    EXPECT_TRUE(form->getMdiArea()->subWindowList().isEmpty());
    EXPECT_FALSE(ergoDatabase->isStudyOpen(id));
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0], QString("Error al abrir estudio: el estudio %1 no se encuentra en la base de datos").arg(id));
}

// Another program is deleting the study (it holds its signal file for the
// removal) all the time the open waits for it: the open gives up and the
// operator reads why in the program's language, never the system's English.
TEST_F(ChosenStudyOpening, AStudyHeldForItsDeletionPastTheWaitSaysSoInTheProgramLanguage)
{
    const int id = storeStudy(*ergoDatabase, "Pérez", "Juana", "20261214090000");
    const std::string folder = ergoDatabase->getFolder();
    char name[32];
    std::snprintf(name, sizeof name, "%08d.ecg", id);
    Child deleting(
        [&] {
            const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // Held until the child ends.
            static const std::optional<StudyUseLock> held = StudyUseLock::takeForRemoval(dir, name);
            return std::string(held ? "held" : "not held");
        },
        true);
    deleting.start();
    ASSERT_EQ(deleting.answer(), "held");

    QStringList told;
    onNextModal([&](QWidget* box) {
        if (auto* message = qobject_cast<QMessageBox*>(box))
            told << message->text();
        static_cast<QDialog*>(box)->accept();
    });
    EXPECT_EQ(StudyOpening::openStoredStudy(form.get(), *ergoDatabase, id), nullptr);
    deleting.end();

    EXPECT_FALSE(ergoDatabase->isStudyOpen(id));
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0], QString::fromUtf8("Error al abrir estudio: No se pudo abrir el archivo '%1/%2': otro programa lo "
                                         "está usando.")
                           .arg(QString::fromStdString(folder), name));
    // The trace keeps the system's words for developers.
    EXPECT_NE(traceText().find("Device or resource busy"), std::string::npos);
}

// A study whose file is far larger than any the program writes (a sparse
// file of 3 GB) fails to open at once, the operator told which file in the
// program's language; the other study opens all the same.
TEST_F(ChosenStudyOpening, AFileFarLargerThanAnyWrittenIsNamedAndTheOtherStudiesOpen)
{
    const std::string folder = ergoDatabase->getFolder();
    const int whole = storeStudy(*ergoDatabase, "Pérez", "Juana", "20261213090000");
    const struct {
        const char* extension;
        const char* language;
        const char* text;
    } cases[] = {
        {"study", "es",
         "Error al abrir estudio: No se pudo leer el archivo '%1': el archivo superó el tamaño máximo permitido."},
        {"events", "es",
         "Error al abrir estudio: No se pudo leer el archivo '%1': el archivo superó el tamaño máximo permitido."},
        {"report", "en", "Error opening study: The file '%1' could not be read: the file exceeded the largest size "
                         "allowed."},
        {"class", "en", "Error opening study: The file '%1' could not be read: the file exceeded the largest size "
                        "allowed."},
    };
    for (const auto& c : cases) {
        const int id = storeStudy(*ergoDatabase, "Pérez", "Juana", "20261214090000");
        char name[32];
        std::snprintf(name, sizeof name, "%08d.%s", id, c.extension);
        const std::string path = folder + "/" + name;
        std::filesystem::resize_file(path, std::uintmax_t(3) << 30);
        CatalogueTranslator::setProgramLanguage(c.language);
        QStringList told;
        onNextModal([&](QWidget* box) {
            if (auto* message = qobject_cast<QMessageBox*>(box)) {
                told << message->text();
                message->grab().save(QString::fromStdString(picturesFolder() + "/open-file-too-large-" +
                                                            c.language + ".png"));
            }
            static_cast<QDialog*>(box)->accept();
        });
        EXPECT_EQ(StudyOpening::openStoredStudy(form.get(), *ergoDatabase, id), nullptr) << name;
        CatalogueTranslator::setProgramLanguage("es");
        EXPECT_FALSE(ergoDatabase->isStudyOpen(id)) << name;
        EXPECT_EQ(told, QStringList{QString::fromUtf8(c.text).arg(QString::fromStdString(path))}) << name;
        EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t(3) << 30) << name;

        TFormStudy* other = StudyOpening::openStoredStudy(form.get(), *ergoDatabase, whole);
        ASSERT_NE(other, nullptr) << name;
        for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
            sub->close();
        QApplication::processEvents();
    }
}

// Another program is deleting the study: some of its files are aside and
// the folder is held for the delete. An open says so in the program's
// language, and opens nothing. That program killed there, the next open
// puts the files back and opens the study.
TEST_F(ChosenStudyOpening, AStudyBeingDeletedElsewhereSaysSoAndOpensOnceThatDeleteIsCut)
{
    struct Case {
        const char* language;
        const char* text;
    };
    for (const Case& c : {Case{"es", "Error al abrir estudio: El estudio %1 se está eliminando en otro programa: no "
                                     "se puede abrir."},
                          Case{"en", "Error opening study: Study %1 is being deleted in another program: it cannot "
                                     "be opened."}}) {
        SCOPED_TRACE(c.language);
        CatalogueTranslator::setProgramLanguage(c.language);
        const int id = storeStudy(*ergoDatabase, "Pérez", "Juana", "20261214090000");
        const std::string folder = ergoDatabase->getFolder();
        auto deleting = std::make_unique<PausedWriter>(folder);
        ASSERT_TRUE(deleting->isHolding());
        for (const char* extension : {"beats", "class", "ecg"}) {
            const std::string name = StudyHandle::fileName(id, extension);
            ASSERT_EQ(std::rename((folder + "/" + name).c_str(),
                                  (folder + "/" + StudyHandle::asideName(name)).c_str()),
                      0);
        }

        QStringList told;
        onNextModal([&](QWidget* box) {
            if (auto* message = qobject_cast<QMessageBox*>(box)) {
                told << message->text();
                message->grab().save(
                    QString::fromStdString(picturesFolder() + "/open-study-being-deleted-" + c.language + ".png"));
            }
            static_cast<QDialog*>(box)->accept();
        });
        EXPECT_EQ(StudyOpening::openStoredStudy(form.get(), *ergoDatabase, id), nullptr);
        EXPECT_FALSE(ergoDatabase->isStudyOpen(id));
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told[0].toStdString(), QString::fromUtf8(c.text).arg(id).toStdString());

        deleting.reset();
        // Any message now is a failure: answered, never left waiting.
        onNextModal([&](QWidget* box) {
            if (auto* message = qobject_cast<QMessageBox*>(box))
                told << message->text();
            static_cast<QDialog*>(box)->accept();
        });
        const bool opened = StudyOpening::openStoredStudy(form.get(), *ergoDatabase, id) != nullptr;
        dropPendingModalActs();
        EXPECT_EQ(told.size(), 1) << told.join(" | ").toStdString();
        ASSERT_TRUE(opened);
        EXPECT_TRUE(ergoDatabase->isStudyOpen(id));
        for (const char* extension : {"beats", "class", "ecg"})
            EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + StudyHandle::fileName(id, extension)))
                << extension;
        for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
            sub->close();
        QApplication::processEvents();
    }
}

// The row of study N is chosen and OK pressed; before the study opens,
// another program changes the study's date and time, as its "Datos del
// estudio" do. The study is still the one listed: it opens, with the date
// stored now.
TEST_F(ChosenStudyOpening, AStudyRedatedAfterItsRowWasChosenOpens)
{
    const int id = storeStudy(*ergoDatabase, "Pérez", "Juana", "20261214090000");
    const std::string folder = ergoDatabase->getFolder();

    std::string answer;
    QStringList told;
    onNextModal([&](QWidget* modal) {
        ASSERT_NO_FATAL_FAILURE(chooseRow(modal, id));
        Child other([&] {
            TVclErgoDatabase base(folder);
            ergoDatabase = &base;
            TErgoStudy* study = base.openStudy(id);
            if (!study)
                return std::string("missing");
            std::snprintf(study->getStudyDateTime(), 16, "%s", "20261220173000");
            base.saveStudy(study);
            base.closeStudy(study);
            return std::string("redated");
        });
        other.start();
        answer = other.answer();
        onNextModal([&](QWidget* box) {
            if (auto* message = qobject_cast<QMessageBox*>(box))
                told << message->text();
            static_cast<QDialog*>(box)->accept();
        });
    });
    form->action("FileOpen")->trigger();
    QApplication::processEvents();

    ASSERT_EQ(answer, "redated");
    EXPECT_TRUE(told.isEmpty()) << told.join("\n").toStdString();
    EXPECT_TRUE(ergoDatabase->isStudyOpen(id));
    ASSERT_EQ(form->getMdiArea()->subWindowList().size(), 1);
    auto* window = qobject_cast<TFormStudy*>(form->getMdiArea()->subWindowList().first()->widget());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getStudy()->getId(), id);
    EXPECT_STREQ(window->getStudy()->getStudyDateTime(), "20261220173000");
}
