#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "DatabaseFixture.h"
#include "DecoyDatabase.h"
#include "analysis/TErgoAnalysis.h"
#include "platform/TextError.h"
#include "signal/TBeat.h"
#include "analysis/TValue.h"
#include "study/StudyHandle.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"

// Every file the database replaces goes through rename (renameat2 for the
// files an import moves in). Defined here, they count those steps, and a
// child process armed with a number kills itself just before that step:
// each window between two steps of a creation or an import can be hit on
// purpose, as a kill -9 would hit it by chance.
namespace killpoint {
std::atomic<long> armed{0};
std::atomic<long> count{0};
void step()
{
    const long n = ++count;
    if (armed > 0 && n == armed)
        ::raise(SIGKILL);
}
} // namespace killpoint

extern "C" int rename(const char* from, const char* to) noexcept
{
    killpoint::step();
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept
{
    killpoint::step();
    return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

std::vector<std::int16_t> frames(int count)
{
    std::vector<std::int16_t> samples;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 13; ++c)
            samples.push_back(static_cast<std::int16_t>(5 * i + c));
    return samples;
}

void append(TErgoStudy* study, const std::vector<std::int16_t>& samples)
{
    study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
}

class KilledWork : public DatabaseFixture {
protected:
    // Runs work on the database in a child process; true when the child was
    // killed (by its kill point or by the work itself).
    bool inChild(long killAt, const std::function<void(TVclErgoDatabase&)>& work)
    {
        db.reset();
        const pid_t pid = ::fork();
        if (pid == 0) {
            int code = 0;
            try {
                DecoyDatabase decoy(env.root() / "decoy");
                ergoDatabase = &decoy;
                killpoint::count = 0;
                killpoint::armed = killAt;
                TVclErgoDatabase child;
                work(child);
                if (decoy.reached)
                    code = 4;
            } catch (...) {
                code = 3;
            }
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 4)
            << "the work in the child reached the program's global database, not its own";
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the work failed in the child";
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // The steps a whole run of the work takes, counted in a child.
    long stepsOf(const std::function<void(TVclErgoDatabase&)>& work)
    {
        const fs::path saved = keep();
        const pid_t pid = ::fork();
        if (pid == 0) {
            DecoyDatabase decoy(env.root() / "decoy");
            ergoDatabase = &decoy;
            killpoint::count = 0;
            {
                TVclErgoDatabase child;
                work(child);
            }
            ::_exit(static_cast<int>(std::min<long>(killpoint::count, 250)));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        restore(saved);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    }

    fs::path keep()
    {
        const fs::path copy = env.root() / "kept";
        fs::remove_all(copy);
        fs::copy(folder(), copy, fs::copy_options::recursive);
        return copy;
    }
    void restore(const fs::path& copy)
    {
        db.reset();
        fs::remove_all(folder());
        fs::copy(copy, folder(), fs::copy_options::recursive);
    }

    // Two recorded, processed studies of their own patients.
    void seed()
    {
        TVclErgoDatabase& base = open();
        for (const char* surname : {"Uno", "Dos"}) {
            PatientData patient = patientNamed("Ana", surname);
            StudyData data = record13x800();
            TErgoStudy* study = base.createPatientStudy(patient, data);
            append(study, frames(400));
            study->setStatus(PROCESSED_STUDY);
            base.saveStudy(study);
            base.closeStudy(study);
            earlier.push_back(data.id);
        }
        db.reset();
        for (int id : earlier)
            for (const char* extension : {"study", "ecg", "beats", "class", "averages", "events", "report"})
                earlierFiles[StudyArchive(id, extension)] = contents(StudyArchive(id, extension));
        for (bool more = open().getFirstPatient(patient0); more; more = db->getNextPatient(patient0))
            earlierPatients.insert(patient0.id);
        db.reset();
    }
    static std::string StudyArchive(int id, const char* extension)
    {
        char name[32];
        std::snprintf(name, sizeof name, "%08d.%s", id, extension);
        return name;
    }

    // After any kill: the database opens; the earlier studies are as they
    // were; every study file in the folder belongs to a listed study and
    // every listed study has its .study file; no patient was added without
    // its study; nothing of the cut work waits anywhere.
    // A patient whose study was removed at start because nothing was
    // recorded stays, as after a session closed without recording.
    void expectConsistent(const std::string& when, bool patientMayStay = false)
    {
        SCOPED_TRACE(when);
        TVclErgoDatabase& base = open();
        std::set<int> listed;
        StudyData d;
        for (bool more = base.getFirstStudy(d); more; more = base.getNextStudy(d))
            listed.insert(d.id);
        for (int id : earlier)
            EXPECT_TRUE(listed.count(id)) << "earlier study " << id << " lost";
        for (const auto& [name, bytes] : earlierFiles)
            EXPECT_EQ(contents(name), bytes) << name << " changed";
        std::set<int> patientsOfStudies;
        for (bool more = base.getFirstStudy(d); more; more = base.getNextStudy(d))
            patientsOfStudies.insert(d.patientId);
        PatientData p;
        for (bool more = base.getFirstPatient(p); more; more = base.getNextPatient(p))
            EXPECT_TRUE(patientMayStay || earlierPatients.count(p.id) || patientsOfStudies.count(p.id))
                << "patient " << p.id << " was added without its study";
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
            EXPECT_NE(name, "temp") << "the import folder was left";
            EXPECT_NE(name.rfind("PENDINGSTUDY", 0), 0u) << name;
            if (name.size() > 9 && std::isdigit(static_cast<unsigned char>(name[0])) && name.find('.') == 8) {
                EXPECT_TRUE(listed.count(std::stoi(name.substr(0, 8)))) << name << " belongs to no listed study";
            }
        }
        for (int id : listed)
            EXPECT_TRUE(exists(StudyArchive(id, "study"))) << "study " << id << " listed without its files";
        db.reset();
    }

    // After any kill of a removal of the study (an earlier one): the
    // database opens; the study is listed and opens with every file as it
    // was, or nothing of it is left under any name; the other earlier
    // studies are as they were.
    void expectWholeOrGone(int id)
    {
        TVclErgoDatabase& base = open();
        const std::set<int> listed = listedStudies(base);
        for (const auto& [name, bytes] : earlierFiles) {
            if (name.rfind(StudyArchive(id, ""), 0) == 0 && !listed.count(id))
                continue;
            EXPECT_TRUE(exists(name)) << name << " is missing";
            EXPECT_EQ(contents(name), bytes) << name << " changed";
        }
        for (int other : earlier)
            EXPECT_TRUE(other == id || listed.count(other)) << "study " << other << " lost";
        if (listed.count(id)) {
            TErgoStudy* study = nullptr;
            EXPECT_NO_THROW(study = base.openStudy(id));
            if (study) {
                EXPECT_EQ(study->getSignal()->getSampleCount(), 400);
                base.closeStudy(study);
            }
        } else {
            for (const auto& entry : fs::directory_iterator(folder()))
                EXPECT_EQ(entry.path().filename().string().find(StudyArchive(id, "")), std::string::npos)
                    << entry.path().filename() << " is left of study " << id;
        }
        db.reset();
    }

    // Kills the work at each of its steps in turn, and once it is through.
    void killAtEveryStep(const std::function<void(TVclErgoDatabase&)>& work)
    {
        const long steps = stepsOf(work);
        ASSERT_GT(steps, 2);
        const fs::path saved = keep();
        for (long k = 1; k <= steps; ++k) {
            EXPECT_TRUE(inChild(k, work)) << "step " << k << " was not reached";
            expectConsistent("killed before step " + std::to_string(k) + " of " + std::to_string(steps));
            restore(saved);
        }
    }

    std::vector<int> earlier;
    std::map<std::string, std::string> earlierFiles;
    std::set<int> earlierPatients;
    PatientData patient0;
};

TEST_F(KilledWork, ACreationLeavesTheWholeStudyOrNothing)
{
    seed();
    killAtEveryStep([this](TVclErgoDatabase& base) {
        PatientData patient = patientNamed("Eva", "Nueva");
        StudyData data = record13x800();
        TErgoStudy* study = base.createPatientStudy(patient, data);
        append(study, frames(10));
        base.closeStudy(study);
    });
    // The plain creation, without a new patient, likewise.
    killAtEveryStep([](TVclErgoDatabase& base) {
        StudyData data = record13x800();
        TErgoStudy* study = base.createStudy(data);
        append(study, frames(10));
        base.closeStudy(study);
    });
}

TEST_F(KilledWork, AnImportLeavesTheWholeStudyOrNothing)
{
    seed();
    const std::string archive = (env.root() / "two.zip").string();
    open().exportArchive({std::to_string(earlier[0]), std::to_string(earlier[1])}, archive);
    killAtEveryStep([&](TVclErgoDatabase& base) { base.importArchive(archive); });

    // Loose files of an older recording.
    const fs::path loose = env.root() / "older";
    fs::create_directories(loose);
    for (const char* extension : {"study", "ecg", "beats", "class", "averages", "events", "report"})
        fs::copy_file(folder() / StudyArchive(earlier[0], extension), loose / (std::string("rec.") + extension));
    killAtEveryStep([&](TVclErgoDatabase& base) { base.importStudyFiles((loose / "rec.*").string()); });
}

// A delete cut by a kill at any of its steps: the next start finds the
// study listed, opening with every file as it was, or nothing of it at all,
// whatever name its files were given meanwhile; the other study is as it was.
TEST_F(KilledWork, ADeleteLeavesTheWholeStudyOrNothing)
{
    seed();
    const int id = earlier[1];
    const auto work = [id](TVclErgoDatabase& base) { base.deleteStudy(id); };
    const long steps = stepsOf(work);
    ASSERT_GT(steps, 2);
    const fs::path saved = keep();
    for (long k = 1; k <= steps + 1; ++k) {
        SCOPED_TRACE("killed before step " + std::to_string(k) + " of " + std::to_string(steps));
        EXPECT_EQ(inChild(k, work), k <= steps);
        expectWholeOrGone(id);
        restore(saved);
    }
}

// What a removal cut after its study was unlisted leaves (its files under
// the names they were moved aside to) goes at the next start; files moved
// aside from a study still listed come back to it.
TEST_F(KilledWork, FilesMovedAsideByACutRemovalGoOrComeBackWhole)
{
    seed();
    const std::string bothListed = contents("STUDIES");
    PatientData patient = patientNamed("Eva", "Quitada");
    StudyData data = record13x800();
    TVclErgoDatabase& base = open();
    TErgoStudy* study = base.createPatientStudy(patient, data);
    append(study, frames(200));
    base.closeStudy(study);
    db.reset();
    const auto moveAside = [this](int id, std::vector<const char*> extensions) {
        for (const char* extension : extensions)
            fs::rename(folder() / StudyArchive(id, extension),
                       folder() / StudyHandle::asideName(StudyArchive(id, extension)));
    };
    // Unlisted, every file aside: the removal was past its last step but one.
    moveAside(data.id, {"study", "ecg", "beats", "class", "averages", "events", "report"});
    put("STUDIES", bothListed);
    // Listed, some files aside: the removal was cut before its study was
    // unlisted.
    moveAside(earlier[1], {"beats", "ecg", "report"});
    expectWholeOrGone(earlier[1]);
    expectWholeOrGone(data.id);
    TVclErgoDatabase& again = open();
    EXPECT_TRUE(listedStudies(again).count(earlier[1]));
    EXPECT_FALSE(listedStudies(again).count(data.id));
}

// A recording cut by a kill: the study reads back as what it was created as
// (a resting ECG with its own dates, not processed), also after the table is
// rebuilt from the files; one cut before its first sample is gone at the
// next start, its earlier neighbours untouched.
TEST_F(KilledWork, ACutRecordingReadsBackAsWhatItWasCreatedAs)
{
    seed();
    struct Case {
        const char* name;
        int frames;
        bool kept;
    };
    for (const Case& c : {Case{"samples recorded", 800, true}, Case{"nothing recorded", 0, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path saved = keep();
        EXPECT_TRUE(inChild(0, [&](TVclErgoDatabase& base) {
            PatientData patient = patientNamed("Eva", "Cortada");
            StudyData data = record13x800();
            data.status = NEW_STUDY;
            setField(data.protocolType, "ECG");
            setField(data.studyDateTime, "20261214180000");
            setField(data.recordingDateTime, "20261214180000");
            TErgoStudy* study = base.createPatientStudy(patient, data);
            if (c.frames > 0)
                append(study, frames(c.frames));
            ::raise(SIGKILL);
        }));
        expectConsistent("after the kill", !c.kept);
        TVclErgoDatabase& base = open();
        StudyData d;
        std::vector<StudyData> cut;
        for (bool more = base.getFirstStudy(d); more; more = base.getNextStudy(d))
            if (d.id != earlier[0] && d.id != earlier[1])
                cut.push_back(d);
        ASSERT_EQ(cut.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            base.rebuildStudyTable();
            for (bool more = base.getFirstStudy(d); more; more = base.getNextStudy(d))
                if (d.id == cut[0].id)
                    cut[0] = d;
            EXPECT_EQ(fieldText(cut[0].protocolType), "ECG");
            EXPECT_NE(cut[0].status, PROCESSED_STUDY);
            EXPECT_EQ(fieldText(cut[0].studyDateTime), "20261214180000");
            EXPECT_EQ(fieldText(cut[0].recordingDateTime), "20261214180000");
            TErgoStudy* study = base.openStudy(cut[0].id);
            ASSERT_NE(study, nullptr);
            EXPECT_EQ(study->getProtocol()->getType(), ProtocolType::ECG);
            EXPECT_EQ(study->getSignal()->getSampleCount(), c.frames);
            base.closeStudy(study);
        }
        restore(saved);
    }
}

// A child's work reaches its own database alone, never the program's global
// one, which points at a decoy in another folder with another pause
// threshold: a study the child opens counts pauses by its own database's
// threshold (RR intervals of 1.6, 1.9 and 2.1 s: one pause over 2.0 s, three
// over the decoy's 1.5 s), and the decoy is never asked.
TEST_F(KilledWork, AChildsStudiesTakeTheSettingsOfItsOwnDatabase)
{
    seed();
    EXPECT_FALSE(inChild(0, [&](TVclErgoDatabase& base) {
        base.setConfigString("analysis/arrhythmia/pauseInterval", "2.0");
        TErgoStudy* study = base.openStudy(earlier[0]);
        if (!study)
            throw TextError("the study did not open");
        TErgoAnalysis* pause = study->getAnalysis("PAUSE");
        pause->start(study->getBeatClassification());
        double t = 1.0;
        for (double rr : {1.6, 1.9, 2.1}) {
            TBeat beat(0, study->getSignal());
            beat.time = t += rr;
            beat.setValue(TBeat::RR, rr);
            pause->processBeat(beat);
        }
        pause->finish();
        const double pauses = static_cast<TValue*>(pause->getResult("PAUSE_COUNT"))->getValue();
        base.closeStudy(study);
        if (pauses != 1) {
            std::fprintf(stderr, "the child's study counted %g pauses, by the decoy's threshold\n", pauses);
            throw TextError("pauses counted by another database's settings");
        }
    }));
}

// A save killed after its .study file and before STUDIES leaves the newer
// record in the .study file alone. A program running all along opens the
// study as a start would take it, from that file, and its save of the study
// as it opened it keeps the newer conclusion and brings STUDIES in line.
// A save killed between its .study file and STUDIES is put back whole when
// a program already running opens the study: the study, its file and the
// table all show what was stored before, and nothing of the cut save stays.
TEST_F(KilledWork, ASaveCutBetweenItsFilesIsPutBackWholeForAProgramRunning)
{
    seed();
    const int id = earlier[0];
    const std::string newer = "Ergometria suficiente, sin signos de isquemia";
    TVclErgoDatabase& running = open();
    StudyData listed;
    for (bool more = running.getFirstStudy(listed); more && listed.id != id;)
        more = running.getNextStudy(listed);
    ASSERT_EQ(listed.id, id);
    const std::string older = fieldText(listed.conclusion);
    const std::string studyBefore = contents(StudyArchive(id, "study"));

    const pid_t pid = ::fork();
    if (pid == 0) {
        DecoyDatabase decoy(env.root() / "decoy");
        ergoDatabase = &decoy;
        TVclErgoDatabase child;
        TErgoStudy* study = child.openStudy(id);
        if (!study)
            ::_exit(1);
        study->setProperty("conclusion", newer);
        killpoint::count = 0;
        // The journal takes its name first, the .study file is replaced
        // second, STUDIES third.
        killpoint::armed = 3;
        child.saveStudy(study);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save was not cut";
    ASSERT_NE(contents(StudyArchive(id, "study")).find(newer), std::string::npos);
    ASSERT_EQ(contents("STUDIES").find(newer), std::string::npos);

    TErgoStudy* study = running.openStudy(id);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getProperty("conclusion"), older);
    running.closeStudy(study);

    EXPECT_EQ(contents(StudyArchive(id, "study")), studyBefore);
    EXPECT_EQ(contents("STUDIES").find(newer), std::string::npos);
    StudyData stored;
    for (bool more = running.getFirstStudy(stored); more && stored.id != id;)
        more = running.getNextStudy(stored);
    EXPECT_EQ(fieldText(stored.conclusion), older);
    for (const auto& entry : fs::directory_iterator(folder()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path().filename();
}

} // namespace

namespace {

// A child that holds a file locked (as a live writer holds its note) until
// it is let go.
class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const int fd = ::open(path.c_str(), O_RDONLY);
            char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (::write(ready[1], &c, 1) == 1)
                (void)!::read(go[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char c = 0;
        locked = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
        release = go[1];
    }
    ~LockHolder()
    {
        ::close(release);
        ::waitpid(pid, nullptr, 0);
    }
    bool locked = false;

private:
    pid_t pid = -1;
    int release = -1;
};

} // namespace

// A note is taken back only when its writer is gone, told by the note's own
// lock, never by the pid in its name, and only as far as its writer's work
// went: a study that another process finished under the same id, or any
// listed study a forged note names, stays whole.
TEST_F(KilledWork, ANoteTakesBackOnlyTheWorkOfItsDeadWriter)
{
    seed();
    {
        // A database open all along, as the program is, while a creation of
        // another process is killed just after its note.
        TVclErgoDatabase& holder = open();
        const pid_t pid = ::fork();
        if (pid == 0) {
            DecoyDatabase decoy(env.root() / "decoy");
            ergoDatabase = &decoy;
            TVclErgoDatabase child;
            killpoint::count = 0;
            killpoint::armed = 2; // the note is the first file written
            PatientData patient = patientNamed("Eva", "Cortada");
            StudyData data = record13x800();
            child.createPatientStudy(patient, data);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        PatientData patient = patientNamed("Luis", "Completo");
        StudyData data = record13x800();
        TErgoStudy* study = holder.createPatientStudy(patient, data);
        append(study, frames(300));
        study->setStatus(PROCESSED_STUDY);
        holder.saveStudy(study);
        holder.closeStudy(study);
        earlier.push_back(data.id);
        earlierPatients.insert(patient.id);
        db.reset();
        for (const char* extension : {"study", "ecg", "beats", "class", "averages", "events", "report"})
            earlierFiles[StudyArchive(data.id, extension)] = contents(StudyArchive(data.id, extension));
    }
    expectConsistent("after a start that found the killed creation's note");

    // Forged notes naming a complete study and its patient, under a pid
    // that lives (the first process, this test's own) or one that does not.
    for (const std::string& pid : {std::string("1"), std::to_string(::getpid()), std::string("99999999")}) {
        put("PENDINGSTUDY-" + pid, "study=" + std::to_string(earlier[0]) + "\npatient=" +
                                       std::to_string(earlier[0]) + "\n");
        expectConsistent("a note of pid " + pid + " naming study " + std::to_string(earlier[0]));
        EXPECT_FALSE(exists("PENDINGSTUDY-" + pid));
    }

    // A note its live writer holds locked is left with what it names, and
    // taken back once the writer is gone.
    put("PENDINGSTUDY-4242", "study=90\npatient=0\n");
    put(StudyArchive(90, "ecg"), "being written");
    {
        LockHolder writer(file("PENDINGSTUDY-4242"));
        ASSERT_TRUE(writer.locked);
        open();
        db.reset();
        EXPECT_TRUE(exists("PENDINGSTUDY-4242"));
        EXPECT_TRUE(exists(StudyArchive(90, "ecg")));
    }
    expectConsistent("after the writer of the note is gone");
    EXPECT_FALSE(exists(StudyArchive(90, "ecg")));
}
