// The database's start meets what is under the name of the folder's journal
// of changes: what is no journal of the program is set aside untouched and
// named to the user; a damaged journal is named, kept with every temporary,
// the studies it names are refused and every change of the folder is
// refused until someone deals with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>

#include "DatabaseFixture.h"
#include "platform/ChangeJournal.h"
#include "platform/Sha256.h"
#include "study/StudyHandle.h"
#include "support/JournalOfTheLandedBuild.h"
#include "support/ProgramLanguage.h"

namespace {

namespace fs = std::filesystem;

class JournalAtStart : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        id = savedStudy("Ana", "Ruiz");
        beside = folder().parent_path() / "beside";
        ScratchEnvironment::writeFile(beside, "the user's own file");
    }
    // Every file of the folder but the journal (and where it is set aside)
    // and the file beside it, with its bytes.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> all{{beside.string(), ScratchEnvironment::readFile(beside)}};
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.is_regular_file() && !entry.path().filename().string().starts_with(ChangeJournal::fileName))
                all[entry.path().string()] = ScratchEnvironment::readFile(entry.path());
        return all;
    }
    std::string journal() const { return file(ChangeJournal::fileName); }
    std::string studyFile(const char* extension) const { return StudyHandle::fileName(id, extension); }

    int id = 0;
    fs::path beside;
};

} // namespace

// A journal that names a file beside the folder, or a patch of 9e18 bytes,
// or a FIFO: the start opens the folder, touches no file, sets it aside and
// says so; the folder is then changed as ever.
TEST_F(JournalAtStart, WhatIsNoJournalOfTheProgramIsSetAsideAndNamed)
{
    ProgramLanguage spanish("es");
    const std::string victim = "the user's own file";
    const std::map<std::string, std::function<void()>> plants = {
        {"a file beside the folder removed",
         [&] {
             ChangeJournal planted;
             planted.files = {{"../beside", "../beside.tmp-1-1", "", false, victim.size(), sha256Hex(victim)}};
             put(ChangeJournal::fileName, planted.text());
         }},
        {"a patch of 9e18 bytes",
         [&] {
             ChangeJournal planted;
             planted.patches = {{studyFile("ecg"), 0, "", 9000000000000000000ull, sha256Hex("")}};
             put(ChangeJournal::fileName, planted.text());
         }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(journal().c_str(), 0600), 0); }},
        {"a text of a few lines", [&] { put(ChangeJournal::fileName, "Turno de noche:\nrevisar el estudio 1\n"); }},
    };
    for (const auto& [what, plant] : plants) {
        SCOPED_TRACE(what);
        fs::remove_all(folder() / "SAVEJOURNAL.damaged");
        plant();
        const auto before = files();
        TVclErgoDatabase* started = nullptr;
        ASSERT_NO_THROW(started = &open());
        ASSERT_EQ(started->startNotices().size(), 1u);
        const std::string notice = started->startNotices().front();
        EXPECT_NE(notice.find("'" + journal() + "'"), std::string::npos) << notice;
        EXPECT_NE(notice.find("se lo apartó como '" + journal() + ".damaged'"), std::string::npos) << notice;
        EXPECT_FALSE(fs::exists(fs::symlink_status(journal())));
        EXPECT_EQ(files(), before);
        TErgoStudy* study = started->openStudy(id);
        ASSERT_NE(study, nullptr);
        study->setProperty("conclusion", "Sin cambios.");
        EXPECT_NO_THROW(started->saveStudy(study));
        started->closeStudy(study);
    }
}

// A journal of the landed build's form that no longer checks (a byte of
// its end mark changed): the start opens the folder and tells it once,
// naming it, the file that keeps the old content and what to do; no file
// goes; the study it names is refused naming it, another study opens, and a
// change is refused naming it, nothing written.
TEST_F(JournalAtStart, ADamagedJournalIsNamedAndCostsOnlyTheStudyItNames)
{
    ProgramLanguage spanish("es");
    const int other = savedStudy("Eva", "Sosa");
    const std::string kept = studyFile("study") + ".tmp-999999999-1";
    std::string text = journalOfTheLandedBuild(
        {{studyFile("study"), kept, studyFile("study") + ".tmp-999999999-2", true, 3, sha256Hex("new")}});
    text[text.size() - 20] ^= 0x01;
    put(ChangeJournal::fileName, text);
    // Swapped in: the file holds the new content, the temporary the old.
    put(kept, contents(studyFile("study")));
    put(studyFile("study"), "new");
    const auto before = files();

    TVclErgoDatabase* started = nullptr;
    ASSERT_NO_THROW(started = &open());
    EXPECT_TRUE(started->startNotices().empty()) << "told twice";
    const std::string told = started->cutSaveText();
    EXPECT_NE(told.find("'" + journal() + "' está dañado"), std::string::npos) << told;
    EXPECT_NE(told.find("Lo que había antes del cambio lo guardan estos archivos, que se dejan como están: " + kept +
                        "."),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("Pida al servicio técnico"), std::string::npos) << told;
    EXPECT_NE(told.find("(" + std::to_string(id) + ")"), std::string::npos) << told;
    EXPECT_EQ(files(), before);
    EXPECT_EQ(contents(ChangeJournal::fileName), text);

    EXPECT_EQ(listedStudies(*started), (std::set<int>{id, other}));
    try {
        started->openStudy(id);
        ADD_FAILURE() << "opened a study the damaged journal names";
    } catch (const TextError& e) {
        EXPECT_NE(std::string(e.what()).find("'" + journal() + "' está dañado"), std::string::npos) << e.what();
    }
    TErgoStudy* study = started->openStudy(other);
    ASSERT_NE(study, nullptr);
    study->setProperty("conclusion", "Otra.");
    try {
        started->saveStudy(study);
        ADD_FAILURE() << "saved over a damaged journal";
    } catch (const JournalRefusal& e) {
        EXPECT_TRUE(told.starts_with(e.userText())) << e.userText();
    }
    started->closeStudy(study);
    EXPECT_EQ(files(), before);
}
