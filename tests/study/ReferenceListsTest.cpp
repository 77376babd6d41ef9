/*
 * Tests how the reference lists (acquisition templates, headings and the auxiliary tables) are
 * read from their XML files, written back and recovered when damaged. Each test writes files into
 * the fixture's folder with put(), opens the database with open(), and reads the results back
 * through the getters or with contents(). Reopening with open() shows what a later start would
 * read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "DatabaseFixture.h"

namespace {

// Prefix for hand-written list files, so they carry the same ISO-8859-1 declaration as the files
// the program writes.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

class ReferenceLists : public DatabaseFixture {};

// Copies the fixed channel array into a vector, so EXPECT_EQ compares every entry and prints all
// of them on failure; the expectations below list 13.
std::vector<bool> flags(const bool (&f)[AcqTemplateData::channelCount])
{
    return std::vector<bool>(f, f + AcqTemplateData::channelCount);
}

} // namespace

// ClearLead gives 5 flags, and that count caps the lists after it: ShowLead_1 keeps 5 of its 13
// ones, and ShowLead_2 keeps only its first 5 flags (0 0 0 0 1), dropping the last two ones.
TEST_F(ReferenceLists, ShortFlagListsLimitTheFollowingOnes)
{
    put("ACQTEMPLATES", declaration + "<acqTemplateTable version=\"1\"><acqTemplate name=\"five\">"
                                      "<ClearLead>1 0 1 1 1</ClearLead>"
                                      "<ShowLead_1>1 1 1 1 1 1 1 1 1 1 1 1 1</ShowLead_1>"
                                      "<ShowLead_2>0 0 0 0 1 1 1</ShowLead_2>"
                                      "<UseMonitor2>2</UseMonitor2><Selected>x</Selected>"
                                      "</acqTemplate></acqTemplateTable>\n");
    TVclErgoDatabase& db = open();
    ASSERT_EQ(db.getAcqTemplates().size(), 1u);
    const AcqTemplateData& t = db.getAcqTemplates()[0];
    // Flags past the count that was read stay false.
    EXPECT_EQ(flags(t.ClearLead), (std::vector<bool>{1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(flags(t.ShowLead_1), (std::vector<bool>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(flags(t.ShowLead_2), (std::vector<bool>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    // "2" is read as true, while the non-numeric "x" for Selected is read as false.
    EXPECT_TRUE(t.UseMonitor2);
    EXPECT_FALSE(t.Selected);
}

// No file is put, so open() starts from the default templates; the checks below show two of them,
// the first named "default".
TEST_F(ReferenceLists, TemplatesAndHeadingsComeBackAsSaved)
{
    TVclErgoDatabase& db = open();
    db.getAcqTemplates()[0].Selected = false;
    db.getAcqTemplates()[1].Selected = true;
    db.getAcqTemplates()[1].ShowLead_2[12] = true;
    db.saveAcqTemplates();
    HeadingData h{"Clínica Sur", "Cardiología", "logo.jpg", "firma.jpg", "true", "Av. 1", "Tel. 2", "true"};
    db.getHeadings().push_back(h);
    db.saveHeadings();
    // A saved flag list writes all 13 flags, each followed by a space, so the flag set at index 12
    // lands last.
    EXPECT_NE(contents("ACQTEMPLATES").find("<ShowLead_2>0 0 0 0 0 0 0 0 0 0 0 0 1 </ShowLead_2>"),
              std::string::npos);

    // Reopening reads the saved files again, which shows that the selection, the flag and the
    // heading survived the round trip.
    TVclErgoDatabase& again = open();
    ASSERT_EQ(again.getAcqTemplates().size(), 2u);
    EXPECT_FALSE(again.getAcqTemplates()[0].Selected);
    EXPECT_TRUE(again.getAcqTemplates()[1].Selected);
    EXPECT_TRUE(again.getAcqTemplates()[1].ShowLead_2[12]);
    EXPECT_STREQ(again.getFirstAcqTemplateName(), "default");
    ASSERT_EQ(again.getHeadings().size(), 1u);
    const HeadingData& read = again.getHeadings()[0];
    EXPECT_EQ(read.name, "Clínica Sur");
    EXPECT_EQ(read.department, "Cardiología");
    // data1 takes the seventh value of the aggregate, so the order of HeadingData's fields decides
    // which string lands here.
    EXPECT_EQ(read.data1, "Tel. 2");
    EXPECT_EQ(read.selected, "true");
}

// All the auxiliary lists share one file. Inside PlansTable a Doctors element is not taken as a
// plan, but inside DoctorsTable both elements count as doctors.
TEST_F(ReferenceLists, AuxiliaryTablesAreSavedTogether)
{
    put("AUXTABLES", declaration + "<AuxiliarTables version=\"1\">"
                                   "<PlansTable><Plan>OSDE</Plan><Doctors>not a plan</Doctors></PlansTable>"
                                   "<DoctorsTable><Doctors>Dr. Gil</Doctors><Plan>Dra. Paz</Plan></DoctorsTable>"
                                   "</AuxiliarTables>\n");
    TVclErgoDatabase& db = open();
    EXPECT_EQ(db.getPlans(), (std::vector<std::string>{"OSDE"}));
    EXPECT_EQ(db.getDoctors(), (std::vector<std::string>{"Dr. Gil", "Dra. Paz"}));

    db.getComments().push_back("Sin cambios");
    db.getMedications().push_back("Atenolol");
    // Saving one list rewrites the whole file, so plans and doctors read before the save must come
    // back unchanged next to the new entries.
    db.saveComments();
    TVclErgoDatabase& again = open();
    EXPECT_EQ(again.getPlans(), (std::vector<std::string>{"OSDE"}));
    EXPECT_EQ(again.getDoctors(), (std::vector<std::string>{"Dr. Gil", "Dra. Paz"}));
    EXPECT_EQ(again.getMedications(), (std::vector<std::string>{"Atenolol"}));
    EXPECT_EQ(again.getComments(), (std::vector<std::string>{"Sin cambios"}));
    EXPECT_TRUE(again.getRefers().empty() && again.getTreatments().empty());
    // On writing, the Plan element read inside DoctorsTable comes out as Doctors, with tab
    // indentation.
    EXPECT_NE(contents("AUXTABLES").find("<DoctorsTable>\n\t\t<Doctors>Dr. Gil</Doctors>\n\t\t<Doctors>Dra. Paz"),
              std::string::npos);
}

// Each file is cut inside its root, so its list starts empty and the bytes are copied unchanged to
// NAME.damaged.
TEST_F(ReferenceLists, DamagedListFileStartsEmptyAndIsKeptAside)
{
    put("ACQTEMPLATES", "<acqTemplateTable>");
    put("HEADINGS", "<headingTable><heading>");
    TVclErgoDatabase& db = open();
    EXPECT_TRUE(db.getAcqTemplates().empty());
    // With no templates, there is no first name, so the call gives null.
    EXPECT_EQ(db.getFirstAcqTemplateName(), nullptr);
    EXPECT_TRUE(db.getHeadings().empty());
    EXPECT_EQ(contents("ACQTEMPLATES.damaged"), "<acqTemplateTable>");
    EXPECT_EQ(contents("HEADINGS.damaged"), "<headingTable><heading>");
}

// A list file damaged at its end (cut in the middle of a record): every
// start finds it as the first one left it. The damaged file is kept aside
// once, the list keeps the records that came whole before the damage, and
// is written back with them. A damaged colour or protocol file, whose list
// the program leaves empty, is kept aside once too, however many starts
// find it.
TEST_F(ReferenceLists, ADamagedListIsKeptAsideOnceWithTheRecordsThatCameWhole)
{
    auto heading = [](const std::string& name) {
        return "<heading><name>" + name + "</name><department>Cardiolog\xED" "a</department>"
                                          "<selected>false</selected></heading>\n";
    };
    // Two whole headings, then a third cut inside its name; only the first two may survive.
    const std::string headings = declaration + "<headingTable version=\"1\">\n" + heading("Cl\xEDnica Sur") +
                                 heading("Hospital Norte") + "<heading><name>Cort";
    // The second doctor is cut mid-text, so only "Dr. Gil" is whole.
    const std::string aux = declaration + "<AuxiliarTables version=\"1\"><PlansTable><Plan>OSDE</Plan></PlansTable>"
                                          "<DoctorsTable><Doctors>Dr. Gil</Doctors><Doctors>Dra. P";
    // Colours and protocols are cut inside their first element, leaving nothing whole to keep.
    const std::string colors = "<ecgColorTable><colorGroup";
    const std::string protocols = "<protocolTable version='1'><protocol name='Mine'";
    put("HEADINGS", headings);
    put("AUXTABLES", aux);
    put("COLORS", colors);
    put("PROTOCOLS", protocols);
    // Three starts in a row show the damaged copy is made once and not again when a later start
    // finds the same file.
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        TVclErgoDatabase& base = open();
        ASSERT_EQ(base.getHeadings().size(), 2u);
        EXPECT_EQ(base.getHeadings()[0].name, "Clínica Sur");
        EXPECT_EQ(base.getHeadings()[1].name, "Hospital Norte");
        EXPECT_EQ(base.getHeadings()[1].department, "Cardiología");
        EXPECT_EQ(base.getPlans(), (std::vector<std::string>{"OSDE"}));
        EXPECT_EQ(base.getDoctors(), (std::vector<std::string>{"Dr. Gil"}));
        // Dropping the fixture's database lets the next pass open a new one over the same folder.
        db.reset();
        for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"HEADINGS", headings},
                                         {"AUXTABLES", aux},
                                         {"COLORS", colors},
                                         {"PROTOCOLS", protocols}}) {
            // Collects every name that begins with NAME.damaged, so a second copy kept under a
            // longer name would make the list differ.
            std::vector<std::string> copies;
            for (const auto& entry : std::filesystem::directory_iterator(folder()))
                if (entry.path().filename().string().rfind(name + ".damaged", 0) == 0)
                    copies.push_back(entry.path().filename().string());
            EXPECT_EQ(copies, std::vector<std::string>{name + ".damaged"}) << name;
            // The kept copy still holds the bytes first put, so no later start overwrote it.
            EXPECT_EQ(contents(name + ".damaged"), bytes) << name;
        }
    }
}
