// A STUDIES or PATIENTS found cut short or garbled when a process starts:
// the copy is kept aside once, the table is rebuilt from the folder's own
// files and written back whole, so every later start finds it whole, and
// a folder full of earlier copies never keeps the copy or the start from
// happening.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DatabaseFixture.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class DamagedIndex : public DatabaseFixture {
protected:
    // A folder of that many studies of one patient: one recorded and saved,
    // the others copies of its files under their own ids.
    void makeStudies(int count)
    {
        TVclErgoDatabase& base = open();
        PatientData patient = patientNamed("Ana", "Sosa");
        StudyData data = record13x800();
        TErgoStudy* study = base.createPatientStudy(patient, data);
        std::vector<std::int16_t> samples(13 * 30, 5);
        study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
        base.saveStudy(study);
        base.closeStudy(study);
        db.reset();
        const std::string studyFile = contents("00000001.study");
        const std::string signal = contents("00000001.ecg");
        for (int id = 2; id <= count; ++id) {
            char name[16];
            std::snprintf(name, sizeof name, "%08d", id);
            put(std::string(name) + ".study", replaced(studyFile, "id=\"1\"", "id=\"" + std::to_string(id) + "\""));
            put(std::string(name) + ".ecg", signal);
        }
        fs::remove(folder() / "STUDIES");
        open();
        db.reset();
    }

    std::set<std::string> copiesOf(const std::string& name) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().rfind(name + ".damaged", 0) == 0)
                names.insert(entry.path().filename().string());
        return names;
    }

    bool temporariesLeft() const
    {
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().find(".tmp-") != std::string::npos)
                return true;
        return false;
    }

    // Another process starts on the folder and answers how many studies it
    // lists and how many of them name a patient it lists as "Sosa".
    std::string startElsewhere()
    {
        Child child([this] {
            TVclErgoDatabase base(folder().string());
            int listed = 0, withPatient = 0;
            StudyData study;
            for (bool more = base.getFirstStudy(study); more; more = base.getNextStudy(study)) {
                ++listed;
                PatientData patient;
                withPatient += base.findPatient(study.patientId, patient) && fieldText(patient.surname) == "Sosa";
            }
            return std::to_string(listed) + " " + std::to_string(withPatient);
        });
        child.start();
        return child.answer();
    }
};

} // namespace

TEST_F(DamagedIndex, ACutIndexIsKeptAsideOnceAndEveryStudyStaysListed)
{
    struct Case {
        const char* index;
        int studies;
    };
    for (const Case& c : {Case{"STUDIES", 3}, Case{"STUDIES", 1000}, Case{"PATIENTS", 3}}) {
        SCOPED_TRACE(std::string(c.index) + " of " + std::to_string(c.studies) + " studies");
        fs::remove_all(folder());
        fs::create_directories(folder());
        makeStudies(c.studies);
        const std::string whole = contents(c.index);
        const std::string cut = whole.substr(0, whole.size() / 2);
        put(c.index, cut);

        const std::string all = std::to_string(c.studies) + " " + std::to_string(c.studies);
        EXPECT_EQ(startElsewhere(), all);
        EXPECT_EQ(copiesOf(c.index), std::set<std::string>{std::string(c.index) + ".damaged"});
        EXPECT_EQ(contents(std::string(c.index) + ".damaged"), cut);
        EXPECT_TRUE(contents(c.index) == whole) << "not written back whole";
        for (int start = 0; start < 3; ++start)
            EXPECT_EQ(startElsewhere(), all);
        EXPECT_EQ(copiesOf(c.index).size(), 1u);
    }
}

// However many copies earlier damage left (10 000 take every name the
// series once had), the new one is kept under the next free name, and the
// start lists every study.
TEST_F(DamagedIndex, AFolderFullOfEarlierCopiesStillKeepsTheNewOne)
{
    makeStudies(3);
    constexpr int earlier = 10000;
    for (int n = 0; n < earlier; ++n)
        put("STUDIES.damaged" + (n == 0 ? std::string() : "." + std::to_string(n)), "old damage");
    const std::string whole = contents("STUDIES");
    put("STUDIES", whole.substr(0, 100));

    EXPECT_EQ(startElsewhere(), "3 3");
    EXPECT_EQ(contents("STUDIES.damaged." + std::to_string(earlier)), whole.substr(0, 100));
    EXPECT_EQ(copiesOf("STUDIES").size(), std::size_t(earlier + 1));
    EXPECT_FALSE(temporariesLeft());
    EXPECT_TRUE(contents("STUDIES") == whole) << "not written back whole";
}
