// The open-study dialog and the study organizer of a program that shares
// its study folder with other programs (another station program, the
// headless recorder): they list the folder as it is, and a delete made in
// them leaves every other study with its own patient.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../study/ChildProcess.h"
#include "DialogTestSupport.h"
#include "dialogs/TFormOpenStudy.h"
#include "dialogs/TFormStudyOrganizer.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

// Records a study on the database as the headless recorder does: of the
// listed patient of that surname, or of a new one when none is listed.
int recordStudy(TVclErgoDatabase& base, const std::string& surname)
{
    PatientData patient;
    setField(patient.name, "Ana");
    setField(patient.surname, surname);
    StudyData data;
    setField(data.studyDateTime, "20261214081500");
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
