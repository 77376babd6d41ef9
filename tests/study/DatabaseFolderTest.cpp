/*
 * Tests what opening a database folder does: an empty folder gets its index files with built-in
 * content, a missing folder stops the construction, and the study and patient tables are rebuilt
 * from the folder's study files and signal headers. Patient and study operations hand out ids
 * after the highest id of both tables and write the tables back. A damaged index is kept aside,
 * records with a bad number are skipped, and default report options outlive the database object.
 * The helpers below write a STUDIES text by hand and read back, in order, what the database walks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DatabaseFixture.h"
#include "platform/TextError.h"
#include "study/TErgoReportData.h"
#include "study/TErgoStudy.h"

namespace {

using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

// Files are compared byte for byte, so the exact declaration matters; the risk factor and template
// files use a single-quoted form instead.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// Each id is written both as the study id and as its patient id, as text, so a bad number such as
// "x3" can be put in; {"3", "7"} gives two study elements between the table tags.
std::string studiesWith(const std::vector<std::string>& ids)
{
    std::string s = declaration + "<studyTable version=\"1\">\n";
    for (const std::string& id : ids)
        s += "\t<study id=\"" + id + "\"><patientId>" + id + "</patientId><status>PROCESSED_STUDY</status>"
             "<protocol type=\"TREADMILL\" /></study>\n";
    return s + "</studyTable>\n";
}

// A vector keeps the order and any repeats of the walk, so a test can check both the listing order
// and the count.
std::vector<int> studyIds(TErgoDatabase& db)
{
    std::vector<int> ids;
    StudyData d;
    for (bool more = db.getFirstStudy(d); more; more = db.getNextStudy(d))
        ids.push_back(d.id);
    return ids;
}

// Each patient becomes "id:name", for example "1:Ana", so one comparison checks ids, names and
// order.
std::vector<std::string> patientNames(TErgoDatabase& db)
{
    std::vector<std::string> names;
    PatientData p;
    for (bool more = db.getFirstPatient(p); more; more = db.getNextPatient(p))
        names.push_back(std::to_string(p.id) + ":" + fieldText(p.name));
    return names;
}

class DatabaseFolder : public DatabaseFixture {};

} // namespace

TEST_F(DatabaseFolder, EmptyFolderGetsItsIndexFilesWithBuiltInContent)
{
    TVclErgoDatabase& db = open();
    EXPECT_EQ(contents("STUDIES"), declaration + "<studyTable version=\"1\" />\n");
    EXPECT_EQ(contents("PATIENTS"), declaration + "<patientTable version=\"1\" />\n");
    EXPECT_EQ(contents("HEADINGS"), declaration + "<headingTable version=\"1\" />\n");
    EXPECT_EQ(contents("DefaultReportOptions"), declaration + "<ergoReport />\n");
    EXPECT_FALSE(exists("AUXTABLES"));

    const std::string risk = contents("RISKFACTORS");
    // rfind from position 0 matches only at the start, so this checks that the file begins with
    // the first risk factor.
    EXPECT_EQ(risk.rfind("<?xml version='1.0' encoding='ISO-8859-1'?>\n<riskFactorTable version='1'>\n\t<riskFactor "
                         "name='Hipertensi\xF3n'><state>-1</state><comment></comment></riskFactor>\n",
                         0),
              0u)
        << risk;
    EXPECT_NE(risk.find("name='Cinecoronariograf\xED" "a'"), std::string::npos);
    EXPECT_NE(contents("ACQTEMPLATES").find("<acqTemplate name='3 Channels'>\n\t\t<ClearLead>1 0 1 1 1 1 1 0 1 1 0 1 "
                                            "1 </ClearLead>"),
              std::string::npos);

    // The built-in table has 15 factors, each unset: state -1 and an empty comment.
    ASSERT_EQ(db.getRiskFactors().size(), 15u);
    EXPECT_EQ(db.getRiskFactors()[0].name, "Hipertensión");
    EXPECT_EQ(db.getRiskFactors()[14].name, "Marcapasos");
    for (const RiskFactorData& f : db.getRiskFactors()) {
        EXPECT_EQ(f.state, -1);
        EXPECT_EQ(f.comment, "");
    }
    // The template walk gives two names and then a null pointer at its end.
    EXPECT_STREQ(db.getFirstAcqTemplateName(), "default");
    EXPECT_STREQ(db.getNextAcqTemplateName(), "3 Channels");
    EXPECT_EQ(db.getNextAcqTemplateName(), nullptr);
    const AcqTemplateData& def = db.getAcqTemplates()[0];
    EXPECT_TRUE(def.ShowLead_1[5] && !def.ShowLead_1[6] && def.ShowLead_2[11] && !def.ShowLead_2[12]);
    EXPECT_TRUE(def.UseMonitor2 && def.Selected);
    EXPECT_TRUE(db.getPlans().empty() && db.getComments().empty());
    StudyData d;
    EXPECT_FALSE(db.getFirstStudy(d));
}

TEST_F(DatabaseFolder, MissingFolderStopsTheConstruction)
{
    std::filesystem::remove_all(folder());
    // No file may be written when the construction fails.
    EXPECT_THROW(open(), TextError);
    EXPECT_FALSE(exists("STUDIES"));
}

TEST_F(DatabaseFolder, StudyTableIsRebuiltFromStudyFilesWithTheStudyIdAsPatientId)
{
    // Study 9 names patient 5, yet the rebuilt table gives it 9, its own id, as the patient id.
    put("00000009.study", declaration + "<ergoStudy version=\"1\" id=\"9\"><patientId>5</patientId>"
                                        "<doctorName>Dr. Gil</doctorName><protocol type=\"ERGOMETER\" /></ergoStudy>\n");
    put("00000004.study", declaration + "<ergoStudy version=\"1\" id=\"4\"><patientId>4</patientId></ergoStudy>\n");
    put("00000006.study", "<ergoStudy version=\"1\" id=\"6\">");         // does not parse: skipped
    put("00000007.study", declaration + "<ergoStudy id=\"seven\" />\n"); // id not a number: skipped
    TVclErgoDatabase& db = open();
    // Listed in ascending id order, 4 before 9, whatever order the files were put in; 6 and 7 are
    // dropped.
    EXPECT_EQ(studyIds(db), (std::vector<int>{4, 9}));
    StudyData d;
    // Two steps of the walk reach study 9, the second in the list.
    db.getFirstStudy(d);
    db.getNextStudy(d);
    EXPECT_EQ(d.patientId, 9);
    EXPECT_EQ(fieldText(d.doctorName), "Dr. Gil");
    EXPECT_EQ(fieldText(d.protocolType), "ERGOMETER");
    EXPECT_NE(contents("STUDIES").find("<protocol type=\"ERGOMETER\" />"), std::string::npos);

    // A table read back from STUDIES is the same table.
    EXPECT_EQ(studyIds(open()), (std::vector<int>{4, 9}));
}

TEST_F(DatabaseFolder, PatientTableIsRebuiltFromSignalHeaders)
{
    TVclErgoDatabase& db = open();
    StudyData record = record13x800();
    TErgoStudy* study = db.createStudy(record);
    study->setProperty("patient/name", "Ana");
    db.saveStudy(study);
    db.closeStudy(study);
    // Three signal files that must not add a patient: empty, an unparsable header, and a patient
    // id that is not a number.
    put("00000002.ecg", "");                              // empty signal file: skipped
    put("00000003.ecg", std::string("<ergoFile>") + '\0'); // header that does not parse: skipped
    put("00000004.ecg", declaration + "<ergoFile><patientID>x</patientID></ergoFile>" + '\0');

    // Only study 1's signal, saved with the name "Ana", yields a patient.
    db.rebuildPatientTable();
    EXPECT_EQ(patientNames(db), (std::vector<std::string>{"1:Ana"}));
    EXPECT_NE(contents("PATIENTS").find("<name>Ana</name>"), std::string::npos);

    // A temporary copy of a study's signal names the same patient: it is
    // listed once.
    db.createTemporaryEcg(study = db.openStudy(1));
    db.closeStudy(study);
    db.rebuildPatientTable();
    EXPECT_EQ(patientNames(db), (std::vector<std::string>{"1:Ana"}));
}

TEST_F(DatabaseFolder, PatientOperationsRewriteTheTable)
{
    TVclErgoDatabase& db = open();
    PatientData ana = patientNamed("Ana", "Sosa");
    db.addPatient(ana);
    PatientData luis = patientNamed("Luis", "Paz");
    db.addPatient(luis);
    // Ids follow the order of adding, starting from 1 in an empty folder.
    EXPECT_EQ(ana.id, 1);
    EXPECT_EQ(luis.id, 2);

    const PatientData read = ana;
    setField(ana.name, "Ana María");
    EXPECT_TRUE(db.updatePatient(read, ana));
    db.deletePatient(99); // unknown: nothing changes, the file is written all the same
    EXPECT_EQ(patientNames(db), (std::vector<std::string>{"1:Ana María", "2:Luis"}));

    PatientData found;
    EXPECT_TRUE(db.findPatient(2, found));
    EXPECT_EQ(fieldText(found.surname), "Paz");
    setField(found.name, "untouched");
    // A failed lookup leaves the output record as it was, as the "untouched" name shows.
    EXPECT_FALSE(db.findPatient(7, found));
    EXPECT_EQ(fieldText(found.name), "untouched");

    db.deletePatient(1);
    // The reopened database reads PATIENTS back, so this checks that the deletion reached the
    // file.
    EXPECT_EQ(patientNames(open()), (std::vector<std::string>{"2:Luis"}));
}

TEST_F(DatabaseFolder, FindingAPatientInsideAStudyWalkKeepsTheWalk)
{
    put("STUDIES", studiesWith({"3", "7"}));
    TVclErgoDatabase& db = open();
    PatientData p = patientNamed("Ana", "Sosa");
    db.addPatient(p);
    StudyData d;
    std::vector<int> seen;
    for (bool more = db.getFirstStudy(d); more; more = db.getNextStudy(d)) {
        PatientData found;
        // Study ids 3 and 7 match no patient (Ana gets 8), and the lookup must not move the study
        // walk on or end it.
        db.findPatient(d.id, found);
        seen.push_back(d.id);
    }
    EXPECT_EQ(seen, (std::vector<int>{3, 7}));
}

TEST_F(DatabaseFolder, IdsFollowTheHighestIdOfBothTables)
{
    // The highest id is 12, the middle one, so the next id, 13, comes from the highest id and not
    // from the last id written.
    put("STUDIES", studiesWith({"3", "12", "7"}));
    TVclErgoDatabase& db = open();
    PatientData p = patientNamed("Ana", "Sosa");
    db.addPatient(p);
    EXPECT_EQ(p.id, 13);
    // The study created for the patient just added shares its number.
    StudyData record = record13x800();
    TErgoStudy* study = db.createStudy(record);
    EXPECT_EQ(record.id, 13);
    EXPECT_EQ(record.patientId, 13);
    EXPECT_EQ(study->getProperty("patient/name"), "Ana");
    db.closeStudy(study);
    // A study without a newly added patient takes the next number.
    StudyData other = record13x800();
    db.closeStudy(db.createStudy(other));
    EXPECT_EQ(other.id, 14);
}

TEST_F(DatabaseFolder, StudyDeletedAfterAnEmptySessionNeverLendsItsPatientToTheNext)
{
    TVclErgoDatabase& db = open();
    PatientData first = patientNamed("Ana", "Sosa");
    db.addPatient(first);
    StudyData record = record13x800();
    // The study takes the id of Ana, just added; it is then closed without recording and deleted.
    TErgoStudy* study = db.createStudy(record);
    const int emptyId = study->getId();
    db.closeStudy(study);
    db.deleteStudy(emptyId); // nothing was recorded; the patient stays

    PatientData second = patientNamed("Luis", "Paz");
    db.addPatient(second);
    // Ana's number stays taken after her empty study went.
    EXPECT_NE(second.id, first.id);
    StudyData next = record13x800();
    study = db.createStudy(next);
    // The new study goes to Luis, the patient just added, and not to Ana, left without a study.
    EXPECT_EQ(next.id, second.id);
    EXPECT_EQ(study->getProperty("patient/name"), "Luis");
    db.closeStudy(study);

    // Across runs too: the leftover patient keeps its number to itself.
    PatientData third = patientNamed("Eva", "Ruiz");
    // A new database object reads the tables again; Eva must still get an id above Luis's.
    open().addPatient(third);
    EXPECT_GT(third.id, second.id);
}

TEST_F(DatabaseFolder, DamagedIndexFileIsKeptAsideAndRebuilt)
{
    // Cut inside an open element, so the text does not parse; the rebuild uses 00000003.study.
    const std::string damaged = declaration + "<studyTable version=\"1\"><study id=\"3\">";
    put("STUDIES", damaged);
    put("00000003.study", declaration + "<ergoStudy version=\"1\" id=\"3\" />\n");
    TVclErgoDatabase& db = open();
    EXPECT_EQ(studyIds(db), (std::vector<int>{3}));
    // The aside copy holds the damaged bytes unchanged, and STUDIES is written back with study 3.
    EXPECT_EQ(contents("STUDIES.damaged"), damaged);
    EXPECT_NE(contents("STUDIES").find("<study id=\"3\">"), std::string::npos);
}

TEST_F(DatabaseFolder, RecordWithABadNumberIsSkippedAndTheRestLoads)
{
    // Only "x3", "one" and the state "yes" are bad numbers; their records are dropped, so factor C
    // moves up to index 1.
    put("STUDIES", studiesWith({"3", "x3", "5"}));
    put("PATIENTS", declaration + "<patientTable version=\"1\"><patient id=\"1\"><name>Ana</name></patient>"
                                  "<patient id=\"one\"><name>Bad</name></patient><patient id=\"2\"><name>Luis</name>"
                                  "</patient></patientTable>\n");
    put("RISKFACTORS", declaration + "<riskFactorTable version=\"1\"><riskFactor name=\"A\"><state>0</state>"
                                     "</riskFactor><riskFactor name=\"B\"><state>yes</state></riskFactor>"
                                     "<riskFactor name=\"C\"><state>-1</state></riskFactor></riskFactorTable>\n");
    TVclErgoDatabase& db = open();
    EXPECT_EQ(studyIds(db), (std::vector<int>{3, 5}));
    EXPECT_EQ(patientNames(db), (std::vector<std::string>{"1:Ana", "2:Luis"}));
    ASSERT_EQ(db.getRiskFactors().size(), 2u);
    EXPECT_EQ(db.getRiskFactors()[1].name, "C");
}

TEST_F(DatabaseFolder, DefaultReportOptionsAreKeptAndReset)
{
    TVclErgoDatabase& db = open();
    // The first built-in option serves as the key and gives the value a reset must bring back.
    const std::string key = TErgoReportData::getBuiltInOptions().front().first;
    const std::string builtIn = TErgoReportData::getBuiltInOptions().front().second;
    db.setDefaultReportOption(key, "changed");
    TVclErgoDatabase& again = open(); // written when the database goes
    EXPECT_EQ(again.getDefaultReportOption(key), "changed");
    again.resetDefaultReportOptions();
    EXPECT_EQ(again.getDefaultReportOption(key), builtIn);
    // The reset writes the file at once, back to the same empty element a new folder gets.
    EXPECT_EQ(contents("DefaultReportOptions"), declaration + "<ergoReport />\n");
}
