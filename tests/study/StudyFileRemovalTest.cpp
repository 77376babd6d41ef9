// A study file that cannot be removed: every removal of a study is all or
// nothing. It says which file stayed and keeps the whole study listed, every
// file as it was (or its take-back stays noted), until the removal can go
// through; then the study goes whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../support/FileAttribute.h"
#include "../support/PausedWriter.h"
#include "../support/ProgramLanguage.h"
#include "DatabaseFixture.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "study/StudyArchive.h"
#include "study/StudyHandle.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

class StudyFileRemoval : public DatabaseFixture {
protected:
    void TearDown() override
    {
        DatabaseFixture::TearDown();
        if (!attributeFolder.empty())
            fs::remove_all(attributeFolder);
    }

    static std::string name(int id, const char* extension) { return StudyHandle::fileName(id, extension); }

    // Why the test cannot set attributes (empty when it can). A scratch
    // folder on a file system without them (ramfs) is replaced by one
    // under the build folder, which has them.
    std::string attributesRefused()
    {
        std::string why = FileAttribute::refusal(folder());
        if (why.empty())
            return why;
        std::string pattern = (fs::path(ECG_BINARY_DIR) / "attribute-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return why;
        attributeFolder = pattern;
        if (!FileAttribute::refusal(attributeFolder).empty())
            return why;
        fs::remove_all(env.dataHome());
        fs::create_directory_symlink(attributeFolder, env.dataHome());
        fs::create_directories(folder());
        return {};
    }

    // A folder with a file inside where the study's report file belongs:
    // nobody can unlink it, root included.
    void blockReport(int id)
    {
        fs::remove(folder() / name(id, "report"));
        put(name(id, "report") + "/kept", "x");
    }
    void unblockReport(int id) { fs::remove_all(folder() / name(id, "report")); }
    std::string refusal(const std::string& file, int error)
    {
        return "No se pudo eliminar el archivo '" + this->file(file) + "': " + describeSystemError(error) + ".";
    }

    // A study of 600 frames, processed and closed: its id.
    int recordedStudy(TVclErgoDatabase& base)
    {
        StudyData data = record13x800();
        TErgoStudy* study = base.createStudy(data);
        recordFrames(study, frames);
        study->setStatus(PROCESSED_STUDY);
        base.saveStudy(study);
        base.closeStudy(study);
        return data.id;
    }

    // The bytes of each regular file of the study there is, by extension.
    std::map<std::string, std::string> filesOf(int id) const
    {
        std::map<std::string, std::string> files;
        for (const char* extension : StudyArchive::extensions)
            if (fs::is_regular_file(folder() / name(id, extension)))
                files[extension] = contents(name(id, extension));
        return files;
    }

    // The extensions of the study's files that are not as they were:
    // changed, missing or new.
    std::string changedFiles(int id, const std::map<std::string, std::string>& before) const
    {
        const std::map<std::string, std::string> now = filesOf(id);
        std::string changed;
        for (const char* extension : StudyArchive::extensions)
            if (before.count(extension) != now.count(extension) ||
                (now.count(extension) && now.at(extension) != before.at(extension)))
                changed += std::string(changed.empty() ? "" : " ") + extension;
        return changed;
    }

    // Nothing of the study is left in the folder, under its names or any
    // other name made of them.
    void expectNothingLeftOf(int id)
    {
        for (const auto& entry : fs::directory_iterator(folder()))
            EXPECT_EQ(entry.path().filename().string().find(name(id, "")), std::string::npos)
                << entry.path().filename() << " is left";
    }

    // Moves the study's files of those extensions aside, as a delete does.
    void moveAside(int id, const std::vector<const char*>& extensions) const
    {
        for (const char* extension : extensions)
            fs::rename(folder() / name(id, extension), folder() / StudyHandle::asideName(name(id, extension)));
    }

    // The names of the folder that a removal gives files it moves aside.
    std::string leftAside() const
    {
        std::string names;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().ends_with(".removing"))
                names += entry.path().filename().string() + " ";
        return names;
    }

    // The study opens with every sample it was recorded with.
    void expectOpensWhole(TVclErgoDatabase& base, int id)
    {
        TErgoStudy* study = base.openStudy(id);
        ASSERT_NE(study, nullptr);
        TRawFileSignal<short>* signal = study->getSignal();
        EXPECT_EQ(signal->getSampleCount(), frames);
        int wrong = 0;
        for (int i = 0; i < signal->getSampleCount(); ++i)
            for (int c = 0; c < 13; ++c)
                wrong += signal->getSample(c, i) != 5 * i - c;
        EXPECT_EQ(wrong, 0) << "samples differ";
        base.closeStudy(study);
    }

    static constexpr int frames = 600;
    fs::path attributeFolder;
};

// Any one of the seven files immutable or append-only: the delete says which
// file could not go and why, and leaves the study listed, the tables and
// every file byte for byte; the study opens with its samples. Once the file
// may go, the delete takes the whole study.
TEST_F(StudyFileRemoval, ADeleteThatCannotRemoveOneFileRemovesNone)
{
    if (const std::string why = attributesRefused(); !why.empty())
        GTEST_SKIP() << why;
    struct Attribute {
        const char* name;
        int flag;
    };
    for (const Attribute attribute : {Attribute{"immutable", FS_IMMUTABLE_FL}, Attribute{"append-only", FS_APPEND_FL}})
        for (const char* extension : StudyArchive::extensions) {
            SCOPED_TRACE(std::string(attribute.name) + " ." + extension);
            TVclErgoDatabase& base = open();
            const int other = recordedStudy(base);
            const int id = recordedStudy(base);
            const std::map<std::string, std::string> before = filesOf(id);
            ASSERT_EQ(before.size(), 7u);
            const std::string studies = contents("STUDIES"), patients = contents("PATIENTS");
            {
                const FileAttribute kept(folder() / name(id, extension), attribute.flag);
                ASSERT_EQ(kept.error, 0) << std::strerror(kept.error);
                try {
                    base.deleteStudy(id);
                    ADD_FAILURE() << "the delete said nothing";
                } catch (const TextError& e) {
                    EXPECT_EQ(std::string(e.what()), refusal(name(id, extension), EPERM));
                }
                EXPECT_EQ(listedStudies(base), (std::set<int>{other, id}));
                EXPECT_EQ(contents("STUDIES"), studies);
                EXPECT_EQ(contents("PATIENTS"), patients);
                EXPECT_EQ(changedFiles(id, before), "");
                EXPECT_EQ(listedStudies(open()), (std::set<int>{other, id}));
                EXPECT_EQ(changedFiles(id, before), "");
            }
            expectOpensWhole(*db, id);
            EXPECT_EQ(changedFiles(id, before), "");

            // Once the file can go, the delete takes the whole study.
            db->deleteStudy(id);
            EXPECT_EQ(listedStudies(*db), std::set<int>{other});
            EXPECT_EQ(listedStudies(open()), std::set<int>{other});
            expectNothingLeftOf(id);
            expectOpensWhole(*db, other);
            db.reset();
            fs::remove_all(folder());
            fs::create_directories(folder());
        }
}

TEST_F(StudyFileRemoval, ADeleteThatMeetsAFolderAtAFilesNameRemovesNone)
{
    TVclErgoDatabase& base = open();
    StudyData data = record13x800();
    TErgoStudy* study = base.createStudy(data);
    study->setStatus(PROCESSED_STUDY);
    base.saveStudy(study);
    base.closeStudy(study);
    blockReport(data.id);
    const std::map<std::string, std::string> before = filesOf(data.id);
    const std::string studies = contents("STUDIES");

    try {
        base.deleteStudy(data.id);
        ADD_FAILURE() << "the delete said nothing";
    } catch (const TextError& e) {
        EXPECT_EQ(std::string(e.what()), refusal(name(data.id, "report"), EISDIR));
    }
    EXPECT_EQ(listedStudies(base), std::set<int>{data.id});
    EXPECT_EQ(listedStudies(open()), std::set<int>{data.id});
    EXPECT_EQ(contents("STUDIES"), studies);
    EXPECT_EQ(changedFiles(data.id, before), "");
    EXPECT_TRUE(exists(name(data.id, "report") + "/kept"));

    // Once the file can go, the delete goes through.
    unblockReport(data.id);
    db->deleteStudy(data.id);
    EXPECT_TRUE(listedStudies(*db).empty());
    expectNothingLeftOf(data.id);
}

// A study created and never recorded is removed by a start that has the
// folder alone; one of its files that cannot go keeps it listed and whole,
// at that start and every later one, and the start goes on. Once the file
// may go, the next start removes the whole study.
TEST_F(StudyFileRemoval, AStartKeepsAnEmptyStudyWhoseFileCannotBeRemovedWhole)
{
    if (const std::string why = attributesRefused(); !why.empty())
        GTEST_SKIP() << why;
    for (const char* extension : {"ecg", "study", "events"}) {
        SCOPED_TRACE(extension);
        TVclErgoDatabase& base = open();
        StudyData data = record13x800();
        data.status = NEW_STUDY;
        base.closeStudy(base.createStudy(data));
        db.reset();
        const std::map<std::string, std::string> before = filesOf(data.id);
        ASSERT_EQ(before.size(), 7u);
        {
            const FileAttribute kept(folder() / name(data.id, extension), FS_IMMUTABLE_FL);
            ASSERT_EQ(kept.error, 0) << std::strerror(kept.error);
            for (int start = 0; start < 2; ++start) {
                ASSERT_NO_THROW(open());
                EXPECT_EQ(listedStudies(*db), std::set<int>{data.id});
                db.reset();
                EXPECT_EQ(changedFiles(data.id, before), "") << "start " << start;
            }
        }
        EXPECT_TRUE(listedStudies(open()).empty());
        expectNothingLeftOf(data.id);
        db.reset();
    }
}

// The note of a creation cut by a kill, whose study has a file that cannot
// go: the start goes on, keeps the note and the patient the creation added,
// and a later start takes the whole creation back.
TEST_F(StudyFileRemoval, ATakeBackThatCannotRemoveAFileKeepsItsNote)
{
    TVclErgoDatabase& base = open();
    PatientData patient = patientNamed("Eva", "Cortada");
    base.addPatient(patient);
    db.reset();
    const int id = patient.id;
    const std::string note = "PENDINGSTUDY-99999999";
    put(note, "study=" + std::to_string(id) + "\npatient=" + std::to_string(id) + "\n");
    put(name(id, "ecg"), "half made");
    blockReport(id);

    ASSERT_NO_THROW(open());
    EXPECT_TRUE(exists(note));
    EXPECT_EQ(contents(name(id, "ecg")), "half made");
    PatientData kept;
    EXPECT_TRUE(db->findPatient(id, kept));
    db.reset();

    unblockReport(id);
    open();
    EXPECT_FALSE(exists(note));
    expectNothingLeftOf(id);
    EXPECT_FALSE(db->findPatient(id, kept));
}

// A delete at work in another program (the folder's lock held, files aside,
// the study still listed): an open says so in the program's language,
// whether the signal file is still in place or aside too, and opens nothing.
// The delete cut there by a kill: the next open of the running program
// puts every file back, and the study opens whole.
TEST_F(StudyFileRemoval, AnOpenDuringADeleteSaysSoAndOneAfterAKilledDeleteSettlesIt)
{
    struct Case {
        const char* language;
        const char* text;
        std::vector<const char*> aside;
    };
    const Case cases[] = {
        {"es", "El estudio %d se está eliminando en otro programa: no se puede abrir.", {"beats", "class"}},
        {"en", "Study %d is being deleted in another program: it cannot be opened.",
         {"beats", "class", "averages", "events", "report", "ecg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const ProgramLanguage language(c.language);
        fs::remove_all(folder());
        fs::create_directories(folder());
        TVclErgoDatabase& base = open();
        const int id = recordedStudy(base);
        const std::map<std::string, std::string> before = filesOf(id);
        {
            PausedWriter deleting(folder().string());
            ASSERT_TRUE(deleting.isHolding());
            moveAside(id, c.aside);
            char text[512];
            std::snprintf(text, sizeof text, c.text, id);
            try {
                base.openStudy(id);
                ADD_FAILURE() << "the open said nothing";
            } catch (const TextError& e) {
                EXPECT_EQ(std::string(e.what()), text);
            }
            EXPECT_FALSE(base.isStudyOpen(id));
        }
        expectOpensWhole(base, id);
        EXPECT_EQ(changedFiles(id, before), "");
        EXPECT_EQ(leftAside(), "");
    }
}

// A killed delete's file put back where a file was made since: the file
// made since stays in place, the one that was aside is kept beside it, and
// neither is met again by later opens or starts.
TEST_F(StudyFileRemoval, AFilePutBackWhereOneWasMadeSinceKeepsBoth)
{
    TVclErgoDatabase& base = open();
    const int id = recordedStudy(base);
    const std::string beats = name(id, "beats");
    const std::string recorded = contents(beats);
    moveAside(id, {"beats"});
    put(beats, "made since");

    TErgoStudy* study = base.openStudy(id);
    ASSERT_NE(study, nullptr);
    base.closeStudy(study);
    open();
    EXPECT_EQ(leftAside(), "");
    EXPECT_EQ(contents(beats), "made since");
    EXPECT_EQ(contents(beats + ".kept"), recorded);
}

// Something left at the name a delete moves a file aside to: the delete
// names what is there, leaves it and the whole study as they were.
TEST_F(StudyFileRemoval, ADeleteNamesWhatHoldsTheNameItMovesAFileAsideTo)
{
    TVclErgoDatabase& base = open();
    const int id = recordedStudy(base);
    const std::map<std::string, std::string> before = filesOf(id);
    const std::string obstacle = StudyHandle::asideName(name(id, "ecg"));
    put(obstacle + "/kept", "x");
    for (const auto& [language, text] : {std::pair{"es", "No se pudo eliminar el estudio %d: ya existe '%s', el nombre "
                                                         "que usa su eliminación."},
                                         std::pair{"en", "Study %d could not be deleted: '%s', the name its deletion "
                                                         "uses, already exists."}}) {
        SCOPED_TRACE(language);
        const ProgramLanguage chosen(language);
        char expected[1024];
        std::snprintf(expected, sizeof expected, text, id, file(obstacle).c_str());
        try {
            base.deleteStudy(id);
            ADD_FAILURE() << "the delete said nothing";
        } catch (const TextError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
    EXPECT_EQ(listedStudies(base), std::set<int>{id});
    EXPECT_EQ(changedFiles(id, before), "");
    EXPECT_EQ(contents(obstacle + "/kept"), "x");
    expectOpensWhole(base, id);
}

} // namespace
