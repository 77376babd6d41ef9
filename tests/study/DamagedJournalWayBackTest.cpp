// A save killed once one or two of its files were in place, its journal
// damaged since in every way a medium or a hand damages a file (its end
// lost, cut at half, a bit changed, emptied, cut to its first bytes, its
// first sector zeroed), and also taken out of the folder after the first
// start: at every start the other study is as before and can be saved once
// the journal is out, the study the save changed is wholly as before, wholly
// as after, or refused with a text; every old content of a file the save
// replaced stays in the folder unless the study is wholly after; and every
// name a text gives as keeping an old content holds what its file held. A
// program that had the folder open before the save never shows the study
// half changed either.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "DatabaseFixture.h"
#include "../support/ProgramLanguage.h"
#include "../support/WordsOf.h"
#include "platform/WriteSteps.h"
#include "study/StudyXml.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

// A save as the windows make it, run in a child on its own database.
using Work = std::function<void(TVclErgoDatabase&)>;

const Work conclusionSave = [](TVclErgoDatabase& base) {
    TErgoStudy* study = base.openStudy(1);
    study->setProperty("conclusion", "Taquicardia sinusal.");
    base.saveStudy(study);
};
const Work studyDataSave = [](TVclErgoDatabase& base) {
    TErgoStudy* study = base.openStudy(1);
    study->setProperty("indication", "Dolor torácico");
    study->setProperty("patient/name", "Ana María");
    base.saveStudy(study);
};

struct Damage {
    const char* what;
    void (*apply)(std::string& text);
};
const Damage damages[] = {
    {"its end lost", [](std::string& text) { text.resize(text.size() - 30); }},
    {"cut at half", [](std::string& text) { text.resize(text.size() / 2); }},
    {"a bit changed", [](std::string& text) { text[text.size() / 3] ^= 0x04; }},
    {"emptied", [](std::string& text) { text.clear(); }},
    {"cut to its first 20 bytes", [](std::string& text) { text.resize(20); }},
    {"its first 512 bytes zeroed", [](std::string& text) { std::fill_n(text.begin(), 512, '\0'); }},
    // The others still read, each proven: what they tell is named true.
    {"a byte of both writings of its first entry changed",
     [](std::string& text) {
         const std::size_t first = text.find("\nF 0 ") + 1, second = text.find("\nF 0 ", first) + 1;
         text[text.find(" 64:", first) + 10] ^= 0x01;
         text[text.find(" 64:", second) + 10] ^= 0x01;
     }},
};

// What a start shows of the study: its fields as it opens, as listed, and
// in its signal header; or the text that refuses it.
struct Shown {
    std::string opened, listed, header, refusal;
    bool operator==(const Shown& o) const
    {
        return opened == o.opened && listed == o.listed && header == o.header && refusal == o.refusal;
    }
};

std::ostream& operator<<(std::ostream& out, const Shown& s)
{
    return out << "{opened " << s.opened << " / listed " << s.listed << " / header " << s.header << " / refused "
               << s.refusal << "}";
}

// The names a text gives as keeping what was there before.
std::vector<std::string> namesKeepingOldContents(const std::string& text)
{
    static const std::string marks[] = {"lo guardan estos archivos, que se dejan como están: "};
    std::vector<std::string> names;
    for (const std::string& mark : marks)
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            const std::size_t from = at + mark.size();
            std::size_t end = text.find(". ", from);
            if (end == std::string::npos)
                end = text.size() - 1;
            const std::string list = text.substr(from, end - from);
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = list.find(", ", start);
                names.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos)
                    break;
                start = comma + 2;
            }
        }
    return names;
}

class DamagedJournalWayBack : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        TVclErgoDatabase& base = open();
        for (const char* name : {"Ana", "Eva"}) {
            PatientData patient = patientNamed(name, "Ruiz");
            StudyData data = record13x800();
            TErgoStudy* study = base.createPatientStudy(patient, data);
            recordFrames(study, 400);
            study->setProperty("conclusion", "Ritmo sinusal.");
            study->setProperty("indication", "Control");
            base.saveStudy(study);
            base.closeStudy(study);
        }
        ASSERT_EQ(listedStudies(base), (std::set<int>{1, 2}));
        db.reset();
        seeded = keep("seeded");
    }

    // Runs the work in a child killed once that many files of its save are
    // in place, or once all are when it has fewer, before its end starts
    // (none: it runs through).
    void inChild(const Work& work, int swaps, bool keepOpen = false)
    {
        if (!keepOpen)
            db.reset();
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            try {
                TVclErgoDatabase child;
                ergoDatabase = &child;
                const fs::path journal = folder() / "SAVEJOURNAL";
                if (swaps > 0)
                    writeSteps::watch([journal, swaps, placed = 0](const std::string& step) mutable {
                        const bool ofTheJournal = step.find("SAVEJOURNAL") != std::string::npos;
                        if ((step.starts_with("rename ") && !ofTheJournal && fs::exists(journal) &&
                             ++placed == swaps + 1) ||
                            (step.starts_with("unlink ") && step.find(".tmp-") != std::string::npos && !ofTheJournal))
                            ::raise(SIGKILL);
                    });
                work(child);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (swaps > 0)
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        else
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // What the database shows of study id.
    Shown shown(TVclErgoDatabase& base, int id) const
    {
        Shown s;
        StudyData d;
        for (bool more = base.getFirstStudy(d); more; more = base.getNextStudy(d))
            if (d.id == id)
                s.listed = fieldText(d.conclusion) + " | " + fieldText(d.indication);
        PatientData p;
        for (bool more = base.getFirstPatient(p); more; more = base.getNextPatient(p))
            if (p.id == id)
                s.listed += " | " + fieldText(p.name);
        char ecg[32];
        std::snprintf(ecg, sizeof ecg, "%08d.ecg", id);
        if (StudyXml::readEcgPatient(FolderFile(file(ecg)), p))
            s.header = fieldText(p.name);
        try {
            if (TErgoStudy* study = base.openStudy(id)) {
                s.opened = study->getProperty("conclusion") + " | " + study->getProperty("indication") + " | " +
                           study->getProperty("patient/name");
                base.closeStudy(study);
            }
        } catch (const TextError& e) {
            s.refusal = e.what();
        }
        return s;
    }

    // Every file of the folder and its bytes.
    std::map<std::string, std::string> folderFiles() const
    {
        std::map<std::string, std::string> all;
        for (const auto& entry : fs::directory_iterator(folder()))
            all[entry.path().filename().string()] = ScratchEnvironment::readFile(entry.path());
        return all;
    }

    // Checks what a start shows: the other study as before, the study wholly
    // before, wholly after or refused with a text, the old contents kept
    // unless it is wholly after, and every name given as keeping an old
    // content true. Answers what it found of the study.
    std::string checkStart(const Shown& before, const Shown& after, const Shown& otherBefore)
    {
        TVclErgoDatabase& base = open();
        EXPECT_EQ(listedStudies(base), (std::set<int>{1, 2}));
        EXPECT_EQ(shown(base, 2), otherBefore);
        const Shown now = shown(base, 1);
        std::string found;
        if (now == before) {
            found = "before";
        } else if (now == after) {
            found = "after";
        } else {
            EXPECT_NE(now.refusal, "") << "half changed: " << now << "\nbefore " << before << "\nafter " << after;
            EXPECT_EQ(now.opened, "");
            found = "refused";
        }
        const auto files = folderFiles();
        if (found != "after")
            for (const char* name : {"00000001.study", "STUDIES", "PATIENTS"}) {
                const std::string& old = oldContents.at(name);
                bool held = false;
                for (const auto& [file, bytes] : files)
                    held = held || bytes == old;
                EXPECT_TRUE(held) << "the old content of " << name << " is gone";
            }
        std::vector<std::string> texts = base.startNotices();
        texts.push_back(base.cutSaveText());
        texts.push_back(now.refusal);
        for (const std::string& text : texts)
            for (const std::string& name : namesKeepingOldContents(text)) {
                const std::string of = name.substr(0, name.rfind(".tmp-"));
                EXPECT_TRUE(oldContents.count(of) && files.count(name) && files.at(name) == oldContents.at(of))
                    << name << " does not keep what " << of << " held: " << text;
            }
        db.reset();
        return found;
    }

    fs::path seeded;
    std::map<std::string, std::string> oldContents;
};

} // namespace

TEST_F(DamagedJournalWayBack, EveryStartShowsTheStudyWholeOrRefusedAndKeepsItsOldContents)
{
    ProgramLanguage spanish("es");
    for (const auto& name : {"00000001.study", "STUDIES", "PATIENTS"})
        oldContents[name] = ScratchEnvironment::readFile(seeded / name);
    restore(seeded);
    const Shown before = shown(open(), 1), otherBefore = shown(*db, 2);
    const struct {
        const char* what;
        const Work* work;
    } saves[] = {{"a conclusion save", &conclusionSave}, {"a study data save", &studyDataSave}};
    std::map<std::string, int> found;
    for (const auto& save : saves) {
        restore(seeded);
        inChild(*save.work, 0);
        const Shown after = shown(open(), 1);
        ASSERT_NE(after, before);
        for (const int swaps : {1, 2})
            for (const Damage& damage : damages)
                for (const bool takenOut : {false, true}) {
                    SCOPED_TRACE(std::string(save.what) + " killed after swap " + std::to_string(swaps) + ", its journal " +
                                 damage.what + (takenOut ? ", then taken out" : ""));
                    restore(seeded);
                    inChild(*save.work, swaps);
                    std::string text = contents("SAVEJOURNAL");
                    damage.apply(text);
                    put("SAVEJOURNAL", text);
                    for (int start = 1; start <= 3; ++start) {
                        SCOPED_TRACE("start " + std::to_string(start));
                        ++found[checkStart(before, after, otherBefore)];
                        if (takenOut && start == 1)
                            fs::remove(folder() / "SAVEJOURNAL");
                    }
                    // Once the journal is out, the other study saves; the
                    // next start still shows the study as it did.
                    if (takenOut || !exists("SAVEJOURNAL")) {
                        TVclErgoDatabase& base = open();
                        TErgoStudy* other = base.openStudy(2);
                        ASSERT_NE(other, nullptr);
                        other->setProperty("indication", "Otra");
                        EXPECT_NO_THROW(base.saveStudy(other));
                        base.closeStudy(other);
                        db.reset();
                        TVclErgoDatabase& again = open();
                        const Shown now = shown(again, 1);
                        EXPECT_TRUE(now == before || now == after || !now.refusal.empty()) << now;
                        db.reset();
                    }
                }
    }
    for (const auto& [what, times] : found)
        std::printf("[ starts   ] %s: %d\n", what.c_str(), times);
}

// A program that has the folder open while another program's save is cut
// and its journal damaged (so that it may no longer name the study): the
// next listing and open show the study wholly as before, wholly as after, or
// refuse it; never listed as before and opened as after.
TEST_F(DamagedJournalWayBack, AnOpenProgramNeverShowsTheStudyHalfChanged)
{
    ProgramLanguage spanish("es");
    restore(seeded);
    const Shown before = shown(open(), 1);
    std::map<std::string, int> found;
    for (const Work* work : {&conclusionSave, &studyDataSave}) {
        restore(seeded);
        inChild(*work, 0);
        const Shown after = shown(open(), 1);
        for (const int swaps : {1, 2})
            for (const Damage& damage : damages) {
                SCOPED_TRACE(std::string(work == &conclusionSave ? "a conclusion save" : "a study data save") +
                             " killed after swap " + std::to_string(swaps) + ", its journal " + damage.what);
                restore(seeded);
                TVclErgoDatabase& openBefore = open();
                ASSERT_EQ(shown(openBefore, 1), before);
                inChild(*work, swaps, true);
                std::string text = contents("SAVEJOURNAL");
                damage.apply(text);
                put("SAVEJOURNAL", text);
                const Shown now = shown(openBefore, 1);
                if (now == before)
                    ++found["before"];
                else if (now == after)
                    ++found["after"];
                else {
                    EXPECT_NE(now.refusal, "") << "half changed: " << now << "\nbefore " << before << "\nafter "
                                               << after;
                    ++found["refused"];
                }
                db.reset();
            }
    }
    for (const auto& [what, times] : found)
        std::printf("[ shown    ] %s: %d\n", what.c_str(), times);
}

// What the start tells of a damaged journal, and of a cut save whose journal
// was taken out, and why the study does not open: in the program's
// language, naming the files that keep the old contents and, in a sentence
// of their own, those that hold the never-saved ones; the Spanish without a
// word of the others.
TEST_F(DamagedJournalWayBack, WhatIsToldIsInTheProgramsLanguage)
{
    const struct {
        const char* code;
        const char* damaged;
        const char* old;
        const char* neverSaved;
        const char* withoutJournal;
        const char* refused;
    } languages[] = {
        {"es", "' está dañado", "Lo que había antes del cambio lo guardan estos archivos, que se dejan como están: ",
         "Estos otros guardan lo nuevo del cambio, que nunca llegó a guardarse: ",
         "Un guardado interrumpido dejó a medio cambiar los estudios que cambiaba (1), ",
         "El estudio 1 no se puede abrir: un guardado interrumpido lo dejó a medio cambiar"},
        {"en", "' is damaged", "What was there before the change is kept in these files, which are left as they are: ",
         "These others hold the change's new content, which was never saved: ", "A save cut short left the studies it was changing (1) half changed",
         "Study 1 cannot be opened: a save cut short left it half changed"},
        {"pt", "' está danificado", "O que havia antes da alteração está guardado nestes arquivos, que são deixados como estão: ",
         "Estes outros guardam o conteúdo novo da alteração, que nunca chegou a ser salvo: ",
         "Um salvamento interrompido deixou os estudos que alterava (1) alterados",
         "O estudo 1 não pode ser aberto: um salvamento interrompido o deixou alterado pela metade"},
    };
    std::set<std::string> spanish, others;
    for (const auto& language : languages) {
        SCOPED_TRACE(language.code);
        const ProgramLanguage chosen(language.code);
        restore(seeded);
        inChild(studyDataSave, 1);
        std::string text = contents("SAVEJOURNAL");
        damages[6].apply(text);
        put("SAVEJOURNAL", text);
        std::string damagedText, journalOutText, refusal;
        {
            TVclErgoDatabase& base = open();
            damagedText = base.cutSaveText();
            db.reset();
        }
        fs::remove(folder() / "SAVEJOURNAL");
        {
            TVclErgoDatabase& base = open();
            journalOutText = base.cutSaveText();
            refusal = shown(base, 1).refusal;
            db.reset();
        }
        EXPECT_NE(damagedText.find(language.damaged), std::string::npos) << damagedText;
        EXPECT_NE(damagedText.find(std::string(language.old) + "00000001.study.tmp-"), std::string::npos) << damagedText;
        EXPECT_NE(damagedText.find(std::string(language.neverSaved) + "STUDIES.tmp-"), std::string::npos) << damagedText;
        EXPECT_NE(journalOutText.find(language.withoutJournal), std::string::npos) << journalOutText;
        EXPECT_NE(journalOutText.find(std::string(language.old) + "00000001.study.tmp-"), std::string::npos)
            << journalOutText;
        EXPECT_NE(refusal.find(language.refused), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(std::string(language.old) + "00000001.study.tmp-"), std::string::npos) << refusal;
        for (const std::string& told : {damagedText, journalOutText, refusal})
            for (const std::string& word : wordsOf(told))
                (language.code == std::string("es") ? spanish : others).insert(word);
    }
    // Words of the others' sentences that Spanish never uses (the file names
    // are the same in every language).
    for (const char* word : {"the", "journal", "change", "files", "kept", "saved", "support", "alteração", "arquivos", "salvo"}) {
        EXPECT_TRUE(others.count(word)) << word;
        EXPECT_FALSE(spanish.count(word)) << word;
    }
}
