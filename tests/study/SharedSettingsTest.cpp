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

// A list whose entries the dialogs mark as the default, used as they use it.
struct DefaultList {
    const char* what;
    // Two entries at start, the first the default.
    const char* first;
    const char* second;
    // COLORS writes every group as not the default: the flag lives only in
    // the process that set it.
    bool fileKeepsDefault;
    std::vector<std::string> (*names)(TVclErgoDatabase&);
    std::vector<std::string> (*defaults)(TVclErgoDatabase&);
    // A copy of an entry under a new name, not the default.
    void (*add)(TVclErgoDatabase&, const std::string& name);
    // Flags the entry and clears every other one, as choosing it in a dialog does.
    void (*choose)(TVclErgoDatabase&, const std::string& name);
    void (*remove)(TVclErgoDatabase&, const std::string& name);
    void (*save)(TVclErgoDatabase&);
};

bool isDefault(const HeadingData& h)
{
    return h.selected == "true";
}

bool isDefault(const AcqTemplateData& t)
{
    return t.Selected;
}

void setDefault(HeadingData& h, bool on)
{
    h.selected = on ? "true" : "false";
}

void setDefault(AcqTemplateData& t, bool on)
{
    t.Selected = on;
}

// The letterheads and the acquisition templates, lists the database lends.
template <typename Entry, std::vector<Entry>& (TErgoDatabase::*list)(), void (TVclErgoDatabase::*saveList)()>
struct LentList {
    static std::vector<std::string> names(TVclErgoDatabase& db)
    {
        std::vector<std::string> out;
        for (const Entry& e : (db.*list)())
            out.push_back(e.name);
        return out;
    }
    static std::vector<std::string> defaults(TVclErgoDatabase& db)
    {
        std::vector<std::string> out;
        for (const Entry& e : (db.*list)())
            if (isDefault(e))
                out.push_back(e.name);
        return out;
    }
    static void add(TVclErgoDatabase& db, const std::string& name)
    {
        Entry e = (db.*list)().front();
        e.name = name;
        setDefault(e, false);
        (db.*list)().push_back(e);
    }
    static void choose(TVclErgoDatabase& db, const std::string& name)
    {
        for (Entry& e : (db.*list)())
            setDefault(e, e.name == name);
    }
    static void remove(TVclErgoDatabase& db, const std::string& name)
    {
        std::erase_if((db.*list)(), [&](const Entry& e) { return e.name == name; });
    }
    static void save(TVclErgoDatabase& db) { (db.*saveList)(); }
};

using Letterheads = LentList<HeadingData, &TErgoDatabase::getHeadings, &TVclErgoDatabase::saveHeadings>;
using Templates = LentList<AcqTemplateData, &TErgoDatabase::getAcqTemplates, &TVclErgoDatabase::saveAcqTemplates>;

std::vector<std::string> colorGroupNames(TVclErgoDatabase& db)
{
    std::vector<std::string> names;
    for (const char* name = db.getFirstColorGroupName(); name; name = db.getNextColorGroupName())
        names.push_back(name);
    return names;
}

std::vector<std::string> defaultColorGroups(TVclErgoDatabase& db)
{
    std::vector<std::string> names;
    for (const std::string& name : colorGroupNames(db))
        if (db.findColorGroup(name)->selected)
            names.push_back(name);
    return names;
}

const DefaultList defaultLists[] = {
    {"letterheads", "Sur", "Norte", true, Letterheads::names, Letterheads::defaults, Letterheads::add,
     Letterheads::choose, Letterheads::remove, Letterheads::save},
    {"acquisition templates", "default", "3 Channels", true, Templates::names, Templates::defaults, Templates::add,
     Templates::choose, Templates::remove, Templates::save},
    {"colour groups", "Blue", "Dark", false, colorGroupNames, defaultColorGroups,
     [](TVclErgoDatabase& db, const std::string& name) {
         db.copyColorGroup("Blue", name);
         db.findColorGroup(name)->selected = false;
     },
     [](TVclErgoDatabase& db, const std::string& name) {
         for (const std::string& group : colorGroupNames(db))
             db.findColorGroup(group)->selected = group == name;
     },
     [](TVclErgoDatabase& db, const std::string& name) { db.deleteColorGroup(name); },
     [](TVclErgoDatabase& db) { db.saveColorGroups(); }},
};

using Names = std::vector<std::string>;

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

    // The folder with the list's first entry its default.
    void startWithDefault(const DefaultList& list)
    {
        TVclErgoDatabase& base = open();
        list.choose(base, list.first);
        list.save(base);
        db.reset();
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

// A makes one entry the default while B, on a fresh read, adds another as
// the default and saves first: the list has one default, A's, the later
// choice, and B's entry stays.
TEST_F(SharedSettings, ADefaultAddedElsewhereWhileThisProcessChoosesAnotherLeavesOneDefault)
{
    seed();
    for (const DefaultList& list : defaultLists) {
        startWithDefault(list);
        TVclErgoDatabase& a = open();
        changeElsewhere([&](TVclErgoDatabase& b) {
            list.add(b, "Nuevo Be");
            list.choose(b, "Nuevo Be");
            list.save(b);
        });
        list.choose(a, list.second);
        list.save(a);
        EXPECT_EQ(list.defaults(a), Names{list.second}) << list.what;
        EXPECT_TRUE(holds(list.names(a), "Nuevo Be")) << list.what;

        TVclErgoDatabase& after = open();
        EXPECT_EQ(list.defaults(after), list.fileKeepsDefault ? Names{list.second} : Names{}) << list.what;
        EXPECT_TRUE(holds(list.names(after), "Nuevo Be")) << list.what;
        db.reset();
    }
}

// B removes the default while A, from its stale copy, chooses another,
// which clears the removed entry's flag: the flag is no change of that
// entry, so A's save does not bring it back.
TEST_F(SharedSettings, AnEntryRemovedElsewhereWhoseFlagThisProcessClearedStaysRemoved)
{
    seed();
    for (const DefaultList& list : defaultLists) {
        startWithDefault(list);
        TVclErgoDatabase& a = open();
        changeElsewhere([&](TVclErgoDatabase& b) {
            list.remove(b, list.first);
            list.save(b);
        });
        list.choose(a, list.second);
        list.save(a);
        EXPECT_FALSE(holds(list.names(a), list.first)) << list.what;
        EXPECT_EQ(list.defaults(a), Names{list.second}) << list.what;

        TVclErgoDatabase& after = open();
        EXPECT_FALSE(holds(list.names(after), list.first)) << list.what;
        EXPECT_EQ(list.defaults(after), list.fileKeepsDefault ? Names{list.second} : Names{}) << list.what;
        db.reset();
    }
}
