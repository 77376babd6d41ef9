// The report options and reference lists of one folder, changed by two
// processes that have it open at once: neither save loses what the other
// saved, and a process that changed nothing writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <vector>

#include "ChildProcess.h"
#include "DatabaseFixture.h"

namespace {

bool holds(const std::vector<std::string>& list, const std::string& line)
{
    return std::find(list.begin(), list.end(), line) != list.end();
}

const HeadingData* heading(TVclErgoDatabase& db, const std::string& name)
{
    for (const HeadingData& h : db.getHeadings())
        if (h.name == name)
            return &h;
    return nullptr;
}

const AcqTemplateData* acqTemplate(TVclErgoDatabase& db, const std::string& name)
{
    for (const AcqTemplateData& t : db.getAcqTemplates())
        if (t.name == name)
            return &t;
    return nullptr;
}

HeadingData headingNamed(const std::string& name, const std::string& department)
{
    HeadingData h;
    h.name = name;
    h.department = department;
    h.printSign = "false";
    h.selected = "false";
    return h;
}

// The files every process shares that the dialogs save.
const char* const sharedFiles[] = {"DefaultReportOptions", "HEADINGS", "AUXTABLES", "ACQTEMPLATES", "COLORS"};

class SharedSettings : public DatabaseFixture {
protected:
    // A folder whose lists hold a doctor, a comment and a heading, each
    // saved through its own list.
    void seed()
    {
        TVclErgoDatabase& base = open();
        base.getDoctors() = {"Dr. Uno", "Dra. Dos"};
        base.getComments() = {"Sin cambios"};
        base.saveAuxTables();
        base.getHeadings() = {headingNamed("Sur", "Cardiología"), headingNamed("Norte", "Guardia")};
        base.saveHeadings();
        db.reset();
    }

    // Makes the changes in a second process on a database of its own, which
    // ends (saving what it does at its end) before this returns.
    void changeElsewhere(const std::function<void(TVclErgoDatabase&)>& changes)
    {
        Child other([&] {
            TVclErgoDatabase base(folder().string());
            changes(base);
            return std::string("done");
        });
        other.start();
        ASSERT_EQ(other.answer(), "done");
        other.end();
    }

    // Each file's inode and bytes: a file replaced by a save gets a new inode.
    std::map<std::string, std::pair<ino_t, std::string>> sharedFileStates() const
    {
        std::map<std::string, std::pair<ino_t, std::string>> states;
        for (const char* name : sharedFiles) {
            struct stat st {};
            EXPECT_EQ(::stat(file(name).c_str(), &st), 0) << name;
            states[name] = {st.st_ino, contents(name)};
        }
        return states;
    }
};

} // namespace

// A opens the folder; B opens it, changes a report option and an entry of
// every list, saves each and ends; A then changes other entries of each
// (one a removal) and ends. Every change of both is in the folder after, and
// where both set one option, A's save, the later one, holds.
TEST_F(SharedSettings, ChangesOfTwoProcessesHavingTheFolderOpenAreBothKept)
{
    seed();
    TVclErgoDatabase& a = open();

    changeElsewhere([](TVclErgoDatabase& other) {
        other.setDefaultReportOption("printFullDisclosure", "true");
        other.setDefaultReportOption("fullDisclosureMinutesPerPage", "10");
        other.getDoctors().push_back("Dra. Be");
        other.getPlans().push_back("Plan Be");
        other.saveAuxTables();
        other.getHeadings().push_back(headingNamed("Este", "Be"));
        other.saveHeadings();
        AcqTemplateData added = other.getAcqTemplates().front();
        added.name = "Plantilla Be";
        added.Selected = false;
        other.getAcqTemplates().push_back(added);
        other.saveAcqTemplates();
        other.copyColorGroup("Blue", "Grupo Be");
        other.saveColorGroups();
    });

    a.setDefaultReportOption("printCompleteEvent", "true");
    a.setDefaultReportOption("fullDisclosureMinutesPerPage", "15");
    std::vector<std::string>& doctors = a.getDoctors();
    std::replace(doctors.begin(), doctors.end(), std::string("Dr. Uno"), std::string("Dr. Uno Bis"));
    std::erase(doctors, "Dra. Dos");
    a.getComments().push_back("Comentario A");
    a.saveAuxTables();
    a.getHeadings().front().department = "Cardiología A";
    a.saveHeadings();
    a.getAcqTemplates().back().UseMonitor2 = true;
    const std::string changedTemplate = a.getAcqTemplates().back().name;
    a.saveAcqTemplates();
    ColorGroups::setListValue(a.findColorGroup("Dark")->colorBase, "Background", "255");
    ASSERT_TRUE(a.deleteColorGroup("Green"));
    a.saveColorGroups();
    db.reset();

    TVclErgoDatabase& after = open();
    EXPECT_EQ(after.getDefaultReportOption("printFullDisclosure"), "true");
    EXPECT_EQ(after.getDefaultReportOption("printCompleteEvent"), "true");
    EXPECT_EQ(after.getDefaultReportOption("fullDisclosureMinutesPerPage"), "15");

    EXPECT_EQ(after.getDoctors(), (std::vector<std::string>{"Dr. Uno Bis", "Dra. Be"}));
    EXPECT_TRUE(holds(after.getPlans(), "Plan Be"));
    EXPECT_EQ(after.getComments(), (std::vector<std::string>{"Sin cambios", "Comentario A"}));

    ASSERT_NE(heading(after, "Este"), nullptr);
    ASSERT_NE(heading(after, "Sur"), nullptr);
    EXPECT_EQ(heading(after, "Sur")->department, "Cardiología A");
    EXPECT_EQ(after.getHeadings().size(), 3u);

    ASSERT_NE(acqTemplate(after, "Plantilla Be"), nullptr);
    ASSERT_NE(acqTemplate(after, changedTemplate), nullptr);
    EXPECT_TRUE(acqTemplate(after, changedTemplate)->UseMonitor2);

    ASSERT_NE(after.findColorGroup("Grupo Be"), nullptr);
    ASSERT_NE(after.findColorGroup("Dark"), nullptr);
    EXPECT_EQ(ColorGroups::listValue(after.findColorGroup("Dark")->colorBase, "Background"), "255");
    EXPECT_EQ(after.findColorGroup("Green"), nullptr);
}

// A process that changed nothing, or saved lists it did not change, writes
// no shared file: what another process saved meanwhile stays as it wrote it.
TEST_F(SharedSettings, AProcessThatChangedNothingWritesNothing)
{
    seed();
    TVclErgoDatabase& a = open();
    changeElsewhere([](TVclErgoDatabase& other) {
        other.setDefaultReportOption("printFullDisclosure", "true");
        other.getDoctors().push_back("Dra. Be");
        other.saveAuxTables();
        other.getHeadings().pop_back();
        other.saveHeadings();
        other.getAcqTemplates().front().UseMonitor2 = !other.getAcqTemplates().front().UseMonitor2;
        other.saveAcqTemplates();
        other.deleteColorGroup("Blue");
        other.saveColorGroups();
    });
    const auto written = sharedFileStates();

    // The report options dialog sets every option it shows, changed or not;
    // an option set and set back is not a change either.
    a.setDefaultReportOption("printFullDisclosure", a.getDefaultReportOption("printFullDisclosure"));
    a.setDefaultReportOption("printCompleteEvent", "true");
    a.setDefaultReportOption("printCompleteEvent", "false");
    a.saveAuxTables();
    a.saveHeadings();
    a.saveAcqTemplates();
    a.saveColorGroups();
    db.reset();
    EXPECT_EQ(sharedFileStates(), written);

    // The other's work is what the folder holds.
    TVclErgoDatabase& after = open();
    EXPECT_EQ(after.getDefaultReportOption("printFullDisclosure"), "true");
    EXPECT_TRUE(holds(after.getDoctors(), "Dra. Be"));
    EXPECT_EQ(after.findColorGroup("Blue"), nullptr);
}
