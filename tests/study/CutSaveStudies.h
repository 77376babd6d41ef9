#pragma once
// Two saved studies, and saves of the first as the windows make them, run
// in a child that a kill cuts at a chosen step: what each start then shows
// of the first study, checked against what it was before and after the save.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "DatabaseFixture.h"
#include "../support/ChangeSteps.h"
#include "platform/ChangeJournal.h"
#include "platform/WriteSteps.h"
#include "study/StudyXml.h"

namespace cutSaveStudies {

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

// Both saves, named.
struct NamedSave {
    const char* what;
    const Work* work;
};
const NamedSave saves[] = {{"a conclusion save", &conclusionSave}, {"a study data save", &studyDataSave}};

// What a start shows of the study: its fields as it opens, as listed, and
// in its signal header; or the text that refuses it.
struct Shown {
    std::string opened, listed, header, refusal;
    bool operator==(const Shown& o) const
    {
        return opened == o.opened && listed == o.listed && header == o.header && refusal == o.refusal;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Shown& s)
{
    return out << "{opened " << s.opened << " / listed " << s.listed << " / header " << s.header << " / refused "
               << s.refusal << "}";
}

// The names a text gives as keeping what was there before.
inline std::vector<std::string> namesKeepingOldContents(const std::string& text)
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

class CutSaveStudies : public DatabaseFixture {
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
    // in place (0: before the first, its header written), or once all are
    // when it has fewer, before its end starts; ranThrough: not killed. On a
    // file system without rename flags when renameFlags is false.
    static constexpr int ranThrough = -1;
    void inChild(const Work& work, int swaps, bool keepOpen = false, bool renameFlags = true)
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
                writeSteps::refuseRenameFlags(!renameFlags);
                if (swaps >= 0)
                    writeSteps::watch([journal, swaps, placed = 0](const std::string& step) mutable {
                        if ((changeSteps::placesAFile(step) && fs::exists(journal) && ++placed == swaps + 1) ||
                            changeSteps::removesAKeptName(step))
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
        if (swaps >= 0)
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
        // The signal header's old bytes: in the signal file, or kept.
        if (found != "after") {
            const std::string oldHeader = oldContents.at("00000001.ecg").substr(0, TVclErgoDatabase::ecgHeaderSize);
            bool held = false;
            for (const auto& [file, bytes] : files)
                held = held || bytes.substr(0, oldHeader.size()) == oldHeader;
            EXPECT_TRUE(held) << "the signal header's old bytes are gone";
        }
        std::vector<std::string> texts = base.startNotices();
        texts.push_back(base.cutSaveText());
        texts.push_back(now.refusal);
        for (const std::string& text : texts)
            for (const std::string& name : namesKeepingOldContents(text)) {
                // A file's kept first bytes are its old header.
                const bool header = name.find(ChangeJournal::oldBytesMark) != std::string::npos;
                std::string of = name.substr(0, name.rfind('.'));
                const std::string old = oldContents.count(of) ? oldContents.at(of) : std::string();
                EXPECT_TRUE(files.count(name) && !old.empty() &&
                            files.at(name) == (header ? old.substr(0, TVclErgoDatabase::ecgHeaderSize) : old))
                    << name << " does not keep what " << of << " held: " << text;
            }
        db.reset();
        return found;
    }

    // The first study's stored files as seeded, and what it and the other
    // study show then; the folder left as seeded.
    void seeOldContents(Shown& before, Shown& otherBefore)
    {
        for (const auto& name : {"00000001.study", "STUDIES", "PATIENTS", "00000001.ecg"})
            oldContents[name] = ScratchEnvironment::readFile(seeded / name);
        restore(seeded);
        before = shown(open(), 1);
        otherBefore = shown(*db, 2);
    }

    // What the first study shows once the work has run through from the
    // seeded folder.
    Shown shownAfter(const Work& work)
    {
        restore(seeded);
        inChild(work, ranThrough);
        return shown(open(), 1);
    }

    fs::path seeded;
    std::map<std::string, std::string> oldContents;
};

} // namespace cutSaveStudies
