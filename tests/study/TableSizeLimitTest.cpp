// The study and patient tables and the reference lists are written only as
// large as their readers take: a change that would make one larger is
// refused before anything is written, with a message in the program's
// language that says why and what to do, and the database still starts with
// every record it lists. Tried at the real limits, on files filled to just
// under them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../support/ProgramLanguage.h"
#include "DatabaseFixture.h"
#include "platform/AtomicFile.h"
#include "platform/TextError.h"
#include "study/FileLimits.h"
#include "study/IndexFiles.h"
#include "study/ReferenceListFiles.h"
#include "study/StudyChange.h"
#include "study/StudyXml.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

// Fills records to just under limit bytes of text: whole records of grown
// text (the characters that take most room once written), then records of
// plain text that leave less room than the smallest record takes.
template <typename Record>
std::vector<Record> filledTo(std::vector<Record> table, std::uint64_t limit,
                             std::string (*text)(const std::vector<Record>&),
                             void (*fill)(Record&, char, std::size_t), std::size_t capacity, int firstId)
{
    int id = firstId;
    const auto record = [&](char c, std::size_t n) {
        Record r{};
        r.id = id++;
        fill(r, c, n);
        return r;
    };
    const std::uint64_t base = text(table).size();
    std::vector<Record> one = table;
    one.push_back(record('&', capacity));
    const std::uint64_t heavy = text(one).size() - base;
    one.back() = record('a', 0);
    const std::uint64_t empty = text(one).size() - base;
    std::uint64_t room = limit - base;
    for (; room >= heavy + empty + capacity; room -= heavy)
        table.push_back(record('&', capacity));
    for (; room >= empty + capacity; room -= empty + capacity)
        table.push_back(record('a', capacity));
    if (room >= empty) {
        table.push_back(record('a', room - empty));
        room = 0;
    }
    return table;
}

// The tables' texts as a rebuild writes them: up to what their readers take.
std::string studiesText(const std::vector<StudyData>& table)
{
    return studyIndexText(table, rebuiltTable);
}

std::string patientsText(const std::vector<PatientData>& table)
{
    return patientIndexText(table, rebuiltTable);
}

void fillStudy(StudyData& d, char c, std::size_t n)
{
    setField(d.conclusion, std::string(n, c));
}

void fillPatient(PatientData& p, char c, std::size_t n)
{
    for (char* field : {p.name.bytes, p.surname.bytes, p.personID.bytes, p.hospitalID.bytes, p.socialSecurity.bytes,
                        p.address.bytes, p.city.bytes, p.state.bytes, p.phoneNumber.bytes}) {
        const std::size_t here = std::min<std::size_t>(n, 49);
        std::snprintf(field, 50, "%s", std::string(here, c).c_str());
        n -= here;
    }
}

// The message of a refusal in the language asked, and the texts expected.
struct Language {
    const char* code;
    const char* studies;
    const char* patients;
    const char* list;
};

const Language languages[] = {
    {"es",
     "No se guardó nada: la lista de estudios de la base de datos (STUDIES) pasaría de 256 MiB, lo más que el "
     "programa le deja alcanzar. Archive los estudios antiguos, elimínelos de la base de datos y vuelva a intentarlo.",
     "No se guardó nada: la lista de pacientes de la base de datos (PATIENTS) pasaría de 256 MiB, lo más que el "
     "programa le deja alcanzar. Elimine los pacientes que ya no tengan estudios, o archive los estudios antiguos y "
     "elimínelos con sus pacientes, y vuelva a intentarlo.",
     "No se guardó nada: el archivo '%s' de la base de datos pasaría de 16 MiB, lo más que el programa le deja alcanzar. "
     "Quite de esa lista las entradas que ya no use y vuelva a intentarlo."},
    {"en",
     "Nothing was saved: the database's list of studies (STUDIES) would grow past 256 MiB, the most the program "
     "lets it reach. Archive the old studies, delete them from the database and try again.",
     "Nothing was saved: the database's list of patients (PATIENTS) would grow past 256 MiB, the most the program "
     "lets it reach. Delete the patients who no longer have studies, or archive the old studies and delete them with "
     "their patients, and try again.",
     "Nothing was saved: the database file '%s' would grow past 16 MiB, the most the program lets it reach. Remove from "
     "that list the entries you no longer use and try again."},
};

class TableSizeLimit : public DatabaseFixture {
protected:
    // A study of a patient, recorded and saved; the database closed.
    int recordedStudy()
    {
        TVclErgoDatabase& base = open();
        PatientData patient = patientNamed("Ana", "Ruiz");
        StudyData data = record13x800();
        TErgoStudy* study = base.createPatientStudy(patient, data);
        recordFrames(study, 800);
        study->setProperty("conclusion", "Ritmo sinusal.");
        base.saveStudy(study);
        const int id = study->getId();
        base.closeStudy(study);
        db.reset();
        return id;
    }

    // Every file of the folder: its size, time and bytes.
    std::map<std::string, std::string> folderState() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder())) {
            const std::string name = fs::relative(entry.path(), folder()).string();
            if (!entry.is_regular_file()) {
                files[name] = "not a file";
                continue;
            }
            const auto time = entry.last_write_time().time_since_epoch().count();
            files[name] = std::to_string(entry.file_size()) + " " + std::to_string(time) + " " +
                          std::to_string(std::hash<std::string>()(contents(name)));
        }
        return files;
    }

    std::size_t listedPatients(TErgoDatabase& base) const
    {
        std::size_t n = 0;
        PatientData p;
        for (bool more = base.getFirstPatient(p); more; more = base.getNextPatient(p))
            ++n;
        return n;
    }

    // Each change refused, in the program's languages in turn, with the
    // message expected, leaving every file as it was and the tables read
    // here as stored.
    void expectRefused(const std::vector<std::pair<std::string, std::function<void()>>>& changes,
                       const char* Language::*message)
    {
        const std::map<std::string, std::string> before = folderState();
        const std::set<int> studies = listedStudies(*db);
        const std::size_t patients = listedPatients(*db);
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const Language& language = languages[i % std::size(languages)];
            const ProgramLanguage chosen(language.code);
            SCOPED_TRACE(changes[i].first + " in " + language.code);
            try {
                changes[i].second();
                ADD_FAILURE() << "the change was not refused";
            } catch (const TextError& e) {
                EXPECT_EQ(std::string(e.what()), language.*message);
            }
            EXPECT_TRUE(folderState() == before) << "a refused change wrote into the folder";
            EXPECT_EQ(listedStudies(*db), studies);
            EXPECT_EQ(listedPatients(*db), patients);
        }
    }
};

// A table and the message that names it.
struct FullTable {
    const char* table;
    const char* Language::*message;
};

class TableAtItsLimit : public TableSizeLimit, public ::testing::WithParamInterface<FullTable> {};

} // namespace

TEST_P(TableAtItsLimit, AChangeThatWouldOutgrowItIsRefusedBeforeAnythingIsWritten)
{
    const FullTable& c = GetParam();
    const int id = recordedStudy();
    // The table filled to just under what its readers take, as years
    // of studies would fill it.
    if (std::string(c.table) == "STUDIES") {
        const auto table = readIndexTable<StudyData>(file("STUDIES"), "study", StudyXml::readStudyData);
        ASSERT_TRUE(table);
        writeFileAtomically(file("STUDIES"),
                            studiesText(filledTo<StudyData>(*table, FileLimits::indexFile, studiesText, fillStudy,
                                                            1999, 100000)));
    } else {
        const auto table = readIndexTable<PatientData>(file("PATIENTS"), "patient", StudyXml::readPatientData);
        ASSERT_TRUE(table);
        writeFileAtomically(file("PATIENTS"),
                            patientsText(filledTo<PatientData>(*table, FileLimits::indexFile, patientsText,
                                                               fillPatient, 9 * 49, 100000)));
    }
    const std::uint64_t size = fs::file_size(folder() / c.table);
    EXPECT_LE(size, FileLimits::indexFile);
    EXPECT_GT(size, FileLimits::indexFile - 1024);

    TVclErgoDatabase& base = open();
    const std::set<int> studies = listedStudies(base);
    const std::size_t patients = listedPatients(base);
    ASSERT_GT(studies.size() + patients, 20000u);
    TErgoStudy* study = base.openStudy(id);
    ASSERT_NE(study, nullptr);
    // A change that keeps the table's size is written: the limit is
    // that of the reader, not below it.
    study->setProperty("conclusion", "Ritmo sinusal!");
    base.saveStudy(study);

    std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"creation with a new patient", [&] {
             PatientData patient = patientNamed("Beatriz", "Sosa");
             StudyData data = record13x800();
             base.createPatientStudy(patient, data);
         }}};
    if (std::string(c.table) == "STUDIES") {
        changes.push_back({"creation for a listed patient", [&] {
                               StudyData data = record13x800();
                               data.patientId = study->getPatientId();
                               base.createStudy(data);
                           }});
        changes.push_back({"long conclusion", [&] {
                               StudyChange made(*study);
                               study->setProperty("conclusion", std::string(1999, '&'));
                               made.made();
                               try {
                                   base.saveStudy(study);
                               } catch (...) {
                                   made.undo();
                                   throw;
                               }
                           }});
    } else {
        changes.insert(changes.begin(), {"patient added", [&] {
                                             PatientData patient = patientNamed("Carla", "Vega");
                                             base.addPatient(patient);
                                         }});
    }
    expectRefused(changes, c.message);
    EXPECT_EQ(study->getProperty("conclusion"), "Ritmo sinusal!");
    base.closeStudy(study);

    // A fresh start lists every study and patient.
    TVclErgoDatabase& fresh = open();
    EXPECT_EQ(listedStudies(fresh), studies);
    EXPECT_EQ(listedPatients(fresh), patients);
    TErgoStudy* again = fresh.openStudy(id);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getProperty("conclusion"), "Ritmo sinusal!");
    fresh.closeStudy(again);
    db.reset();
}

INSTANTIATE_TEST_SUITE_P(StudiesAndPatients, TableAtItsLimit,
                         ::testing::Values(FullTable{"STUDIES", &Language::studies},
                                           FullTable{"PATIENTS", &Language::patients}),
                         [](const ::testing::TestParamInfo<FullTable>& info) { return std::string(info.param.table); });

TEST_F(TableSizeLimit, AListThatWouldOutgrowWhatItsReadersTakeIsRefusedBeforeAnythingIsWritten)
{
    open();
    // Letterheads of long texts, to just under the limit.
    const auto heading = [](std::size_t i) {
        return HeadingData{"Sanatorio & Clínica " + std::to_string(100000 + i), std::string(400, '&'), "logo.jpg",
                           "firma.jpg", "false", std::string(400, '<'), std::string(400, '>'), "false"};
    };
    std::vector<HeadingData> headings{heading(0)};
    writeHeadingsFile(file("HEADINGS"), headings);
    const std::uint64_t one = fs::file_size(folder() / "HEADINGS");
    headings.push_back(heading(1));
    writeHeadingsFile(file("HEADINGS"), headings);
    const std::uint64_t each = fs::file_size(folder() / "HEADINGS") - one;
    while (one + each * headings.size() <= FileLimits::listFile)
        headings.push_back(heading(headings.size()));
    writeHeadingsFile(file("HEADINGS"), headings);
    const std::uint64_t size = fs::file_size(folder() / "HEADINGS");
    EXPECT_GT(size, FileLimits::listFile - each);
    EXPECT_LE(size, FileLimits::listFile);
    const std::vector<HeadingData> stored = open().getHeadings();
    ASSERT_EQ(stored, headings);

    char expected[2][1024];
    for (int i = 0; i < 2; ++i)
        std::snprintf(expected[i], sizeof expected[i], languages[i].list, file("HEADINGS").c_str());
    const Language withPath[] = {{"es", nullptr, nullptr, expected[0]}, {"en", nullptr, nullptr, expected[1]}};
    const std::map<std::string, std::string> before = folderState();
    for (const Language& language : withPath) {
        SCOPED_TRACE(language.code);
        const ProgramLanguage chosen(language.code);
        db->getHeadings().push_back({"Hospital & Co.", std::string(20000, '&'), "", "", "false", "", "", "false"});
        try {
            db->saveHeadings();
            ADD_FAILURE() << "the letterhead was saved";
        } catch (const TextError& e) {
            EXPECT_EQ(std::string(e.what()), language.list);
        }
        db->getHeadings().pop_back();
        EXPECT_TRUE(folderState() == before) << "a refused save wrote into the folder";
    }
    EXPECT_EQ(open().getHeadings(), headings);

    // Past its limit already, as an older build left it: still read, and an
    // edit that makes it smaller is written.
    headings.push_back(heading(headings.size()));
    put("HEADINGS", std::string(FileLimits::listFile + 2 * each, ' '));
    writeHeadingsFile(file("HEADINGS"), headings);
    ASSERT_GT(fs::file_size(folder() / "HEADINGS"), FileLimits::listFile);
    ASSERT_EQ(open().getHeadings(), headings);
    headings.erase(headings.begin(), headings.begin() + 2);
    db->getHeadings() = headings;
    db->saveHeadings();
    EXPECT_LE(fs::file_size(folder() / "HEADINGS"), FileLimits::listFile);
    EXPECT_EQ(open().getHeadings(), headings);
}

TEST_F(TableSizeLimit, ATablePastItsLimitStartsWithEveryStudyAndItsDeletesBringItBackUnder)
{
    const int id = recordedStudy();
    const std::string conclusion(1998, '&');
    {
        TErgoStudy* study = open().openStudy(id);
        ASSERT_NE(study, nullptr);
        study->setProperty("conclusion", conclusion + "!");
        db->saveStudy(study);
        db->closeStudy(study);
        db.reset();
    }
    // Past its limit by half the study's row, as an older build or studies
    // copied into the folder and listed at start leave it.
    const auto stored = readIndexTable<StudyData>(file("STUDIES"), "study", StudyXml::readStudyData);
    ASSERT_TRUE(stored);
    const std::uint64_t row = studiesText(*stored).size() - studiesText({}).size();
    const std::vector<StudyData> table =
        filledTo<StudyData>(*stored, FileLimits::indexFile + row / 2, studiesText, fillStudy, 1999, 100000);
    writeFileAtomically(file("STUDIES"), studiesText(table));
    ASSERT_GT(fs::file_size(folder() / "STUDIES"), FileLimits::indexFile);
    std::set<int> ids;
    for (const StudyData& s : table)
        ids.insert(s.id);

    TVclErgoDatabase& base = open();
    EXPECT_EQ(listedStudies(base), ids);
    // A save that keeps the table's size is written.
    TErgoStudy* study = base.openStudy(id);
    ASSERT_NE(study, nullptr);
    study->setProperty("conclusion", conclusion + "?");
    base.saveStudy(study);
    base.closeStudy(study);
    EXPECT_NE(contents("STUDIES").find("&amp;?<"), std::string::npos);
    expectRefused({{"creation", [&] {
                        StudyData data = record13x800();
                        data.patientId = id;
                        base.createStudy(data);
                    }}},
                  &Language::studies);

    // A delete makes it smaller: written, and back under its limit.
    base.deleteStudy(id);
    ids.erase(id);
    EXPECT_LE(fs::file_size(folder() / "STUDIES"), FileLimits::indexFile);
    EXPECT_EQ(listedStudies(open()), ids);
    db.reset();
}
