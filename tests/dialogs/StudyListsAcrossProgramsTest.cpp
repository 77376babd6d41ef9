// The open-study dialog and the study organizer of a program that shares
// its study folder with other programs (another station program, the
// headless recorder): they list the folder as it is, and a delete made in
// them leaves every other study with its own patient.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../study/ChildProcess.h"
#include "DialogTestSupport.h"
#include "dialogs/TFormOpenStudy.h"
#include "dialogs/TFormProtocolStageEdit.h"
#include "dialogs/TFormStudyData.h"
#include "dialogs/TFormStudyOrganizer.h"
#include "study/FixedText.h"
#include "study/StudyArchive.h"
#include "study/ZipArchive.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

// Records a study on the database as the headless recorder does: of the
// listed patient of that surname, or of a new one when none is listed.
int recordStudy(TVclErgoDatabase& base, const std::string& surname, const std::string& name = "Ana",
                const std::string& date = "20261214081500")
{
    PatientData patient;
    setField(patient.name, name);
    setField(patient.surname, surname);
    StudyData data;
    setField(data.studyDateTime, date);
    setField(data.ECGSampleFormat, "signed short");
    setField(data.ECGSamplingRate, "800");
    setField(data.ECGChannels, "13");
    setField(data.protocolType, "ECG");
    TErgoStudy* study = base.createStudyForPatient(
        patient, data, [&](const PatientData& p) { return fieldText(p.surname) == surname; });
    std::vector<std::int16_t> samples(13 * 400, 9);
    study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
    study->setStatus(PROCESSED_STUDY);
    base.saveStudy(study);
    base.closeStudy(study);
    return data.id;
}

// The ids of a list's entries, each with its surname and name.
std::map<int, std::string> listed(const QTreeWidget* list)
{
    std::map<int, std::string> entries;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        entries[item->text(0).toInt()] = (item->text(1) + " " + item->text(2)).toStdString();
    }
    return entries;
}

class StudyListsAcrossPrograms : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    // Another program's work on the folder, run in a process of its own;
    // its database stays open until the process ends.
    std::string elsewhere(const std::function<std::string(TVclErgoDatabase&)>& work, bool waitToEnd = false)
    {
        other = std::make_unique<Child>(
            [this, work] {
                otherDatabase = std::make_unique<TVclErgoDatabase>(holder.folder().string());
                ergoDatabase = otherDatabase.get();
                return work(*otherDatabase);
            },
            waitToEnd);
        other->start();
        return other->answer();
    }

    // The program's windows, wired as its start-up wires them.
    void makeWindows()
    {
        openStudy = std::make_unique<TFormOpenStudy>(nullptr, holder.db.get());
        organizer = std::make_unique<TFormStudyOrganizer>(nullptr, holder.db.get(), openStudy.get());
        answerer.ignore(openStudy.get());
        answerer.ignore(organizer.get());
    }

    // Three recordings of one patient made by the recorder before the
    // program started.
    std::vector<int> threeOfOnePatient()
    {
        const std::string ids = elsewhere([](TVclErgoDatabase& base) {
            std::string text;
            for (int i = 0; i < 3; ++i)
                text += std::to_string(recordStudy(base, "Sosa")) + " ";
            return text;
        });
        other.reset();
        holder.reopen();
        std::vector<int> made;
        std::istringstream words(ids);
        for (int id; words >> id;)
            made.push_back(id);
        EXPECT_EQ(made.size(), 3u) << ids;
        return made;
    }

    void deleteInOrganizer(int id)
    {
        organizer->show();
        for (int i = 0; i < organizer->listStudies->topLevelItemCount(); ++i)
            organizer->listStudies->topLevelItem(i)->setSelected(organizer->listStudies->topLevelItem(i)->text(0) ==
                                                                  QString::number(id));
        answerer.answers.push_back(QMessageBox::Yes);
        QTest::mouseClick(organizer->btDelete, Qt::LeftButton);
    }

    // Two studies of one patient, recorded in the program: the list shows
    // the second, "Pérez Juana", under the highest id, which another
    // program frees by deleting it and gives to its next study.
    int listedThenReplaced()
    {
        recordStudy(*holder.db, "Pérez", "Juana", "20261213090000");
        const int listed = recordStudy(*holder.db, "Pérez", "Juana", "20261214090000");
        makeWindows();
        openStudy->show();
        organizer->show();
        const std::string made = elsewhere([listed](TVclErgoDatabase& base) {
            base.deleteStudy(listed);
            return std::to_string(recordStudy(base, "ecgrecord", "ecgrecord", "20261215101010"));
        });
        other.reset();
        EXPECT_EQ(made, std::to_string(listed)) << "the other program's study has another id";
        return listed;
    }

    static void selectRow(QTreeWidget* list, const std::vector<int>& ids)
    {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            item->setSelected(std::count(ids.begin(), ids.end(), item->text(0).toInt()) > 0);
        }
    }

    // "Guardar en archivo..." of the rows of those ids, into that archive.
    void saveInOrganizer(const fs::path& archive, const std::vector<int>& ids)
    {
        selectRow(organizer->listStudies, ids);
        answerer.dialogHandlers.push_back([archive](QDialog* dialog) {
            static_cast<QFileDialog*>(dialog)->selectFile(QString::fromStdString(archive.string()));
            dialog->accept();
        });
        QTest::mouseClick(organizer->btArchiveSave, Qt::LeftButton);
    }

    // What the organizer says of the row of "Pérez Juana" whose study is gone.
    static QString goneText(int id)
    {
        return QString::fromUtf8("Estos estudios ya no se encuentran en la base de datos: %1 (Pérez Juana)").arg(id);
    }

    // The names and contents of a study's files in the folder.
    std::map<std::string, std::string> studyFiles(int id) const
    {
        std::map<std::string, std::string> files;
        for (const char* extension : StudyArchive::extensions) {
            const std::string name = StudyArchive::entryName(id, extension);
            if (fs::exists(holder.folder() / name))
                files[name] = contents(name.c_str());
        }
        return files;
    }

    std::string contents(const char* name) const { return ScratchEnvironment::readFile(holder.folder() / name); }
    // Every write of an index file puts a new file in its place.
    ino_t inode(const char* name) const
    {
        struct stat st {};
        ::stat((holder.folder() / name).c_str(), &st);
        return st.st_ino;
    }

    DatabaseHolder holder;
    std::unique_ptr<Child> other;
    // The other program's database, in its process.
    std::unique_ptr<TVclErgoDatabase> otherDatabase;
    std::unique_ptr<TFormOpenStudy> openStudy;
    std::unique_ptr<TFormStudyOrganizer> organizer;
    ModalAnswerer answerer;
};

// Another program renames a patient after this one read its patients: the
// study-data dialog of that patient's study shows the name stored now.
TEST_F(StudyListsAcrossPrograms, TheStudyDataShowThePatientAsAnotherProgramRenamedIt)
{
    const int id = recordStudy(*holder.db, "Pérez", "Juana");
    StudyData study;
    for (bool more = holder.db->getFirstStudy(study); more && study.id != id;)
        more = holder.db->getNextStudy(study);
    ASSERT_EQ(study.id, id);
    const int patientId = study.patientId;
    const std::string renamed = elsewhere([patientId](TVclErgoDatabase& base) {
        PatientData patient;
        if (!base.findPatient(patientId, patient))
            return std::string("no patient");
        const PatientData read = patient;
        setField(patient.name, "Juana María");
        base.updatePatient(read, patient);
        return std::string("renamed");
    });
    other.reset();
    ASSERT_EQ(renamed, "renamed");

    TFormProtocolStageEdit stages(holder.db.get());
    TFormStudyData dialog(holder.db.get(), &stages);
    dialog.newStudy = false;
    dialog.studyData = study;
    answerer.ignore(&dialog);
    dialog.show();
    QApplication::processEvents();
    auto* name = dialog.findChild<QLineEdit*>("edName");
    auto* surname = dialog.findChild<QLineEdit*>("edSurname");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(surname, nullptr);
    EXPECT_EQ(name->text().toStdString(), "Juana María");
    EXPECT_EQ(surname->text().toStdString(), "Pérez");
    const fs::path pictures = fs::path(ECG_BINARY_DIR) / "dialogs-pictures";
    fs::create_directories(pictures);
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString((pictures / "study-data-renamed-elsewhere.png").string())));
    dialog.reject();
}

} // namespace

// The recorder's three studies of one patient; the operator deletes one in
// the organizer. The other two keep their patient in the lists and in what
// their report prints, and the patient is listed once.
TEST_F(StudyListsAcrossPrograms, ADeleteKeepsTheOtherStudiesOfItsPatient)
{
    const std::vector<int> ids = threeOfOnePatient();
    makeWindows();
    deleteInOrganizer(ids[0]);

    const std::map<int, std::string> left = {{ids[1], "Sosa Ana"}, {ids[2], "Sosa Ana"}};
    EXPECT_EQ(listed(organizer->listStudies), left);
    openStudy->show();
    EXPECT_EQ(listed(openStudy->listStudies), left);
    for (int id : {ids[1], ids[2]}) {
        TErgoStudy* study = holder.db->openStudy(id);
        ASSERT_NE(study, nullptr);
        EXPECT_EQ(study->getProperty("patient/surname"), "Sosa");
        EXPECT_EQ(study->getProperty("patient/name"), "Ana");
        holder.db->closeStudy(study);
    }
    std::multiset<int> patients;
    PatientData patient;
    for (bool more = holder.db->getFirstPatient(patient); more; more = holder.db->getNextPatient(patient))
        patients.insert(patient.id);
    EXPECT_EQ(patients.size(), std::set<int>(patients.begin(), patients.end()).size()) << "a patient listed twice";
}

// A delete refused because another program has the study open changes no
// index file.
TEST_F(StudyListsAcrossPrograms, ARefusedDeleteChangesNoIndexFile)
{
    const std::vector<int> ids = threeOfOnePatient();
    makeWindows();
    const int held = ids[1];
    ASSERT_EQ(elsewhere(
                  [held](TVclErgoDatabase& base) { return std::string(base.openStudy(held) ? "open" : "missing"); },
                  true),
              "open");
    const std::string studies = contents("STUDIES"), patients = contents("PATIENTS");
    const auto studiesFile = inode("STUDIES"), patientsFile = inode("PATIENTS");

    deleteInOrganizer(held);
    ASSERT_FALSE(answerer.messages.isEmpty());
    EXPECT_TRUE(answerer.messages.last().contains(QString::number(held))) << answerer.messages.last().toStdString();
    EXPECT_TRUE(contents("STUDIES") == studies) << "STUDIES changed";
    EXPECT_TRUE(contents("PATIENTS") == patients) << "PATIENTS changed";
    // Not even written again as it was: other programs would read it anew.
    EXPECT_EQ(inode("STUDIES"), studiesFile);
    EXPECT_EQ(inode("PATIENTS"), patientsFile);
    EXPECT_EQ(listed(organizer->listStudies).size(), 3u);
}

// While the program runs, another program records one study and deletes
// another: the open-study dialog and the organizer, opened afterwards, list
// the new one and not the deleted one, and opening the deleted one says it
// is not there.
TEST_F(StudyListsAcrossPrograms, TheListsShowWhatAnotherProgramChanged)
{
    const int gone = recordStudy(*holder.db, "Paz");
    const int kept = recordStudy(*holder.db, "Luz");
    makeWindows();
    openStudy->show();
    openStudy->hide();

    const std::string made = elsewhere([gone](TVclErgoDatabase& base) {
        base.deleteStudy(gone);
        return std::to_string(recordStudy(base, "Sol"));
    });
    other.reset();
    const int added = std::stoi(made);

    const std::map<int, std::string> now = {{kept, "Luz Ana"}, {added, "Sol Ana"}};
    openStudy->show();
    EXPECT_EQ(listed(openStudy->listStudies), now);
    organizer->show();
    EXPECT_EQ(listed(organizer->listStudies), now);
    EXPECT_EQ(holder.db->openStudy(gone), nullptr);
}

// The open-study dialog lists study N of "Pérez Juana"; another program
// deletes it and records a study that gets N. Choosing the row opens
// nothing: the dialog says the listed study is gone and lists the folder as
// it is now.
TEST_F(StudyListsAcrossPrograms, ARowWhoseStudyIsGoneOpensNoOtherStudy)
{
    const int id = listedThenReplaced();
    selectRow(openStudy->listStudies, {id});
    QTest::mouseClick(openStudy->btOK, Qt::LeftButton);

    EXPECT_TRUE(openStudy->isVisible());
    EXPECT_NE(openStudy->result(), QDialog::Accepted);
    ASSERT_EQ(answerer.messages.size(), 1);
    const QString message = answerer.messages.last();
    EXPECT_TRUE(message.contains(QString::fromUtf8("El estudio %1 (Pérez Juana) ya no se encuentra en la base de datos")
                                     .arg(id)))
        << message.toStdString();
    EXPECT_EQ(listed(openStudy->listStudies), (std::map<int, std::string>{{id - 1, "Pérez Juana"},
                                                                          {id, "ecgrecord ecgrecord"}}));

    // The message over the list as it is now.
    QMessageBox box(QMessageBox::Information, QString::fromUtf8("Atención"), message, QMessageBox::Ok, openStudy.get());
    box.show();
    QApplication::processEvents();
    QImage picture = openStudy->grab().toImage();
    {
        QPainter painter(&picture);
        const QPixmap shown = box.grab();
        painter.drawPixmap((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2, shown);
    }
    const fs::path pictures = fs::path(ECG_BINARY_DIR) / "dialogs-pictures";
    fs::create_directories(pictures);
    EXPECT_TRUE(picture.save(QString::fromStdString((pictures / "open-study-gone.png").string())));
}

// The organizer lists study N of "Pérez Juana"; another program deletes it
// and records a study that gets N. Deleting the row keeps that study, its
// files and its entry, and says the listed study was no longer there.
TEST_F(StudyListsAcrossPrograms, ARowWhoseStudyIsGoneDeletesNoOtherStudy)
{
    const int id = listedThenReplaced();
    const std::map<std::string, std::string> files = studyFiles(id);
    ASSERT_GE(files.size(), 2u);

    deleteInOrganizer(id);
    EXPECT_EQ(studyFiles(id), files);
    ASSERT_FALSE(answerer.messages.isEmpty());
    EXPECT_TRUE(answerer.messages.last().contains(goneText(id))) << answerer.messages.last().toStdString();
    const std::map<int, std::string> now = {{id - 1, "Pérez Juana"}, {id, "ecgrecord ecgrecord"}};
    EXPECT_EQ(listed(organizer->listStudies), now);
    // Listed in the folder's own table, as any program reads it.
    holder.reopen();
    TErgoStudy* study = holder.db->openStudy(id);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getProperty("patient/surname"), "ecgrecord");
    holder.db->closeStudy(study);
}

// The study of a patient recorded without a surname (as ecgrecord records
// its patient "ecgrecord") deleted by another program: the organizer names
// the row gone by its id and the name alone, with no stray space.
TEST_F(StudyListsAcrossPrograms, ARowGoneOfAPatientWithoutSurnameIsNamedByTheNameAlone)
{
    const int id = recordStudy(*holder.db, "", "ecgrecord");
    makeWindows();
    organizer->show();
    EXPECT_EQ(elsewhere([id](TVclErgoDatabase& base) {
                  base.deleteStudy(id);
                  return std::string("deleted");
              }),
              "deleted");
    other.reset();

    deleteInOrganizer(id);
    ASSERT_FALSE(answerer.messages.isEmpty());
    EXPECT_TRUE(answerer.messages.last().endsWith(
        QStringLiteral("Estos estudios ya no se encuentran en la base de datos: %1 (ecgrecord)").arg(id)))
        << answerer.messages.last().toStdString();
}

// The same row saved to an archive beside a row still listed: the archive
// holds the study still listed alone, and says which one was gone.
TEST_F(StudyListsAcrossPrograms, ARowWhoseStudyIsGoneIsArchivedInNoOtherStudysPlace)
{
    const int id = listedThenReplaced();
    const std::map<std::string, std::string> files = studyFiles(id);
    const fs::path archive = holder.env.root() / "both.zip";
    saveInOrganizer(archive, {id - 1, id});

    ASSERT_TRUE(fs::exists(archive));
    ASSERT_EQ(answerer.messages.size(), 1);
    EXPECT_TRUE(answerer.messages.last().contains(QString::fromStdString(archive.string())));
    EXPECT_TRUE(answerer.messages.last().contains(goneText(id))) << answerer.messages.last().toStdString();
    const ZipArchive zip = ZipArchive::openForReading(archive.string());
    for (const char* extension : StudyArchive::extensions)
        EXPECT_FALSE(zip.hasEntry(StudyArchive::entryName(id, extension))) << extension;
    EXPECT_TRUE(zip.hasEntry(StudyArchive::entryName(id - 1, "study")));
    EXPECT_EQ(StudyArchive::sectionLines(zip.getComment()), std::vector<std::string>{"StudyID=" + std::to_string(id - 1)});
    EXPECT_EQ(studyFiles(id), files);
    EXPECT_EQ(listed(organizer->listStudies), (std::map<int, std::string>{{id - 1, "Pérez Juana"},
                                                                          {id, "ecgrecord ecgrecord"}}));
}

// Such a row saved alone writes no archive, and says why instead of saying
// it was saved.
TEST_F(StudyListsAcrossPrograms, ARowWhoseStudyIsGoneAloneWritesNoArchive)
{
    const int id = listedThenReplaced();
    const fs::path archive = holder.env.root() / "alone.zip";
    saveInOrganizer(archive, {id});

    EXPECT_FALSE(fs::exists(archive));
    ASSERT_EQ(answerer.messages.size(), 1);
    EXPECT_TRUE(answerer.messages.last().contains(goneText(id))) << answerer.messages.last().toStdString();
    EXPECT_FALSE(answerer.messages.last().contains(QString::fromStdString(archive.string())));
}

namespace {

// A study listed in the open-study dialog and in the organizer, whose date
// and time another program then changes, as its "Datos del estudio" do:
// each row still reaches that study. Made by this build, the study carries
// its creation token; written by an older build, it carries none and is
// told by its signal file.
class RowsOfARedatedStudy : public StudyListsAcrossPrograms, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr const char* redated = "20261220173000";

    int listedThenRedated()
    {
        const int id = recordStudy(*holder.db, "Pérez", "Juana", "20261214090000");
        if (GetParam()) {
            // As an older build wrote it: the same records without a token.
            for (const std::string& name : {std::string("STUDIES"), StudyArchive::entryName(id, "study")}) {
                const std::string text = contents(name.c_str());
                const std::string older = std::regex_replace(text, std::regex("<creationToken>[^<]*</creationToken>"), "");
                EXPECT_NE(older, text) << name << " holds no token";
                ScratchEnvironment::writeFile(holder.folder() / name, older);
            }
            holder.reopen();
        }
        makeWindows();
        openStudy->show();
        organizer->show();
        const std::string answer = elsewhere([id](TVclErgoDatabase& base) {
            TErgoStudy* study = base.openStudy(id);
            if (!study)
                return std::string("missing");
            std::snprintf(study->getStudyDateTime(), 16, "%s", redated);
            base.saveStudy(study);
            base.closeStudy(study);
            return std::string("redated");
        });
        other.reset();
        EXPECT_EQ(answer, "redated");
        return id;
    }

    // No message said the study of a row was gone.
    void expectNoneGone() const
    {
        for (const QString& message : answerer.messages)
            EXPECT_FALSE(message.contains("ya no se encuentra")) << message.toStdString();
    }
};

TEST_P(RowsOfARedatedStudy, TheOpenDialogsRowOpensIt)
{
    const int id = listedThenRedated();
    selectRow(openStudy->listStudies, {id});
    QTest::mouseClick(openStudy->btOK, Qt::LeftButton);

    expectNoneGone();
    EXPECT_EQ(openStudy->result(), QDialog::Accepted);
    EXPECT_EQ(openStudy->studyId, id);
    TErgoStudy* study = holder.db->openListedStudy(openStudy->chosenStudy);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getId(), id);
    EXPECT_STREQ(study->getStudyDateTime(), redated);
    EXPECT_EQ(study->getProperty("patient/surname"), "Pérez");
    holder.db->closeStudy(study);
}

TEST_P(RowsOfARedatedStudy, TheOrganizersRowDeletesIt)
{
    const int id = listedThenRedated();
    deleteInOrganizer(id);

    expectNoneGone();
    EXPECT_TRUE(studyFiles(id).empty());
    EXPECT_TRUE(listed(organizer->listStudies).empty());
    holder.reopen();
    EXPECT_EQ(holder.db->openStudy(id), nullptr);
}

TEST_P(RowsOfARedatedStudy, TheOrganizersRowArchivesIt)
{
    const int id = listedThenRedated();
    const std::map<std::string, std::string> files = studyFiles(id);
    const fs::path archive = holder.env.root() / "redated.zip";
    saveInOrganizer(archive, {id});

    expectNoneGone();
    ASSERT_TRUE(fs::exists(archive));
    ASSERT_EQ(answerer.messages.size(), 1);
    EXPECT_TRUE(answerer.messages.last().contains(QString::fromStdString(archive.string())))
        << answerer.messages.last().toStdString();
    const ZipArchive zip = ZipArchive::openForReading(archive.string());
    EXPECT_EQ(StudyArchive::sectionLines(zip.getComment()), std::vector<std::string>{"StudyID=" + std::to_string(id)});
    EXPECT_TRUE(zip.hasEntry(StudyArchive::entryName(id, "study")));
    EXPECT_TRUE(zip.hasEntry(StudyArchive::entryName(id, "ecg")));
    EXPECT_EQ(studyFiles(id), files);
}

INSTANTIATE_TEST_SUITE_P(, RowsOfARedatedStudy, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WrittenByAnOlderBuild" : "WithItsToken");
                         });

} // namespace
