// A database folder of many studies, as a station's grows over the years:
// 1 000 and 20 000 studies, each of a patient of its own, every text field
// filled in. Times, each in a fresh process:
//   open    the program's start on the folder up to its first listing;
//   create  one study made with a new patient, and closed;
//   save    a listed study's conclusion changed and saved;
// with the processor time each took, and reports each process's peak memory
// (ru_maxrss).
//
// The folder is made once and kept in the temporary folder
// (heltrix-large-database-<studies>), so later runs start at once. Its first
// study is made through the database; the others are its files under their
// own ids, patient ids and creation tokens, and the tables are written by the
// program's own writers: the folder the program would have after as many
// creations, without the hours they would take.
//
// One measure alone, for comparing builds side by side:
//   bench_large_database --measure open|create|save --studies N
// prints "<measure> <studies> <seconds> <processor seconds> <peak KiB>".
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/FolderFile.h"
#include "study/FixedText.h"
#include "study/IndexFiles.h"
#include "study/ListedStudy.h"
#include "study/StudyArchive.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"
#include "tests/study/BasicTypeLabels.h"
#include "FileBytes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bumped whenever the folder's making changes: an older folder is made again.
constexpr const char* folderVersion = "1";

fs::path rootOf(int studies)
{
    return fs::temp_directory_path() / ("heltrix-large-database-" + std::to_string(studies));
}

fs::path folderOf(int studies)
{
    return rootOf(studies) / "data" / "Ostelmar" / "HeltrixECGPortatil";
}

// Settings and data of the benchmark's own, never the user's.
void pointHomeAt(const fs::path& root)
{
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
}

// Every occurrence of from in text replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A file of study 1 (of patient 1) as the file of that study (of the patient
// of the same id) of that creation token. A signal file keeps its size: its
// header is the text up to its first zero, padded with zeros.
std::string withIds(const std::string& bytes, int id, const std::string& token1, const std::string& token)
{
    const std::size_t textEnd = std::min(bytes.find('\0'), bytes.size());
    std::string text = bytes.substr(0, textEnd);
    const std::string n = std::to_string(id);
    for (const char* element : {"patientId", "studyID", "patientID"})
        text = replaced(text, std::string("<") + element + ">1</" + element + ">",
                        std::string("<") + element + ">" + n + "</" + element + ">");
    text = replaced(text, "id=\"1\"", "id=\"" + n + "\"");
    text = replaced(text, token1, token);
    const std::size_t grown = text.size() - textEnd;
    if (textEnd == bytes.size())
        return text;
    if (bytes.find_first_not_of('\0', textEnd) < textEnd + grown)
        throw std::runtime_error("a signal header grows past its size");
    return text + bytes.substr(textEnd + grown);
}

TErgoDatabase::PatientData samplePatient()
{
    TErgoDatabase::PatientData p;
    setField(p.name, "María José");
    setField(p.surname, "Núñez Ibáñez de la Peña");
    setField(p.gender, "Femenino");
    setField(p.birthDate, "19580312");
    setField(p.personID, "20.345.678");
    setField(p.hospitalID, "HC-0045127");
    setField(p.socialSecurity, "OSDE 1234567/01");
    setField(p.address, "Av. Córdoba 1234, 5º B");
    setField(p.city, "San Miguel de Tucumán");
    setField(p.state, "Tucumán");
    setField(p.phoneNumber, "+54 381 456-7890");
    return p;
}

TErgoDatabase::StudyData sampleStudy()
{
    TErgoDatabase::StudyData d;
    setField(d.studyDateTime, "20240611093000");
    setField(d.recordingDateTime, "20240611093512");
    setField(d.ECGSampleFormat, "signed short");
    setField(d.ECGSamplingRate, "800");
    setField(d.ECGChannels, "13");
    setField(d.ECGResolution, "16");
    setField(d.ECGGainMin, "-5.00");
    setField(d.ECGGainMax, "5.00");
    setField(d.patientAge, "66");
    setField(d.patientWeight, "72");
    setField(d.patientHeight, "164");
    setField(d.institutionName, "Sanatorio Nuestra Señora del Rosario");
    setField(d.doctorName, "Dr. Martín Gómez Echeverría");
    setField(d.referringDoctorName, "Dra. Lucía Fernández");
    setField(d.treatment, "Atenolol 50 mg/día, ácido acetilsalicílico 100 mg/día");
    setField(d.indication, "Dolor precordial atípico; control de hipertensión arterial");
    setField(d.comments, "Paciente en ayunas, sin café desde la noche anterior");
    setField(d.protocolType, "Reposo");
    d.status = PROCESSED_STUDY;
    return d;
}

std::string sampleConclusion(char variant)
{
    return std::string("Ritmo sinusal a 72 lpm. Eje eléctrico normal. PR 160 ms, QRS 90 ms, QTc 410 ms. "
                       "Sin alteraciones agudas de la repolarización. Extrasístoles ventriculares aisladas, "
                       "monomorfas, poco frecuentes. Sin pausas significativas. Conclusión ") +
           variant + ": electrocardiograma dentro de límites normales para la edad.";
}

// The folder of that many studies, made unless a whole one of this version
// is there.
void makeFolder(int studies)
{
    const fs::path root = rootOf(studies), folder = folderOf(studies), done = root / "made";
    pointHomeAt(root);
    if (fs::exists(done) && readFile(done) == folderVersion)
        return;
    std::fprintf(stderr, "making a folder of %d studies in %s\n", studies, root.c_str());
    fs::remove_all(root);
    fs::create_directories(folder);
    assignBasicTypeLabels();

    TErgoDatabase::StudyData record;
    TErgoDatabase::PatientData patient;
    {
        TVclErgoDatabase db(folder.string());
        patient = samplePatient();
        TErgoDatabase::StudyData data = sampleStudy();
        TErgoStudy* study = db.createPatientStudy(patient, data);
        study->setProperty("conclusion", sampleConclusion('A'));
        db.saveStudy(study);
        db.closeStudy(study);
        if (!db.getFirstStudy(record) || record.id != 1 || !db.findPatient(record.patientId, patient) ||
            patient.id != 1)
            throw std::runtime_error("the first study is not study 1 of patient 1");
    }
    // Study 1's files, to be written under every other id: its id, its
    // patient's and its creation token are what tell one from another.
    const std::string token = fieldText(record.creationToken);
    std::vector<std::string> files;
    for (const char* extension : StudyArchive::extensions)
        files.push_back(readFile(folder / StudyArchive::entryName(1, extension)));
    std::vector<TErgoDatabase::StudyData> studyTable{record};
    std::vector<TErgoDatabase::PatientData> patientTable{patient};
    for (int id = 2; id <= studies; ++id) {
        TErgoDatabase::StudyData r = record;
        TErgoDatabase::PatientData p = patient;
        r.id = r.patientId = p.id = id;
        setField(r.creationToken, newCreationToken());
        for (std::size_t k = 0; k < files.size(); ++k) {
            const std::string extension = StudyArchive::extensions[k];
            // The class, beat and average files hold no id.
            const bool names = extension == "study" || extension == "ecg" || extension == "events" ||
                               extension == "report";
            writeFile(folder / StudyArchive::entryName(id, extension.c_str()),
                      names ? withIds(files[k], id, token, fieldText(r.creationToken)) : files[k]);
        }
        studyTable.push_back(r);
        patientTable.push_back(p);
    }
    {
        const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        writeStudyIndex(FolderFile(fd.fd, folder.string(), "STUDIES"), studyTable);
        writePatientIndex(FolderFile(fd.fd, folder.string(), "PATIENTS"), patientTable);
    }
    writeFile(done, folderVersion);
}

// The processor time (user and system) of this process so far, in seconds:
// on a loaded machine it tells builds apart where the wall clock also counts
// the waits for a processor.
double processorSeconds()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timed {
    double seconds = 0;
    double processor = 0;
};

// Times the measured step, on the wall clock and in processor time.
class Stopwatch {
public:
    Timed stop() const
    {
        return {std::chrono::duration<double>(Clock::now() - wall).count(), processorSeconds() - processor};
    }

private:
    Clock::time_point wall = Clock::now();
    double processor = processorSeconds();
};

// One measure in this process, on a folder made already.
Timed measure(const std::string& what, int studies)
{
    pointHomeAt(rootOf(studies));
    assignBasicTypeLabels();
    const std::string folder = folderOf(studies).string();
    if (what == "open") {
        const Stopwatch watch;
        TVclErgoDatabase db(folder);
        TErgoDatabase::StudyData first;
        int listed = db.getFirstStudy(first) ? 1 : 0;
        while (db.getNextStudy(first))
            ++listed;
        const Timed seconds = watch.stop();
        if (listed != studies)
            throw std::runtime_error("the folder lists " + std::to_string(listed) + " studies");
        return seconds;
    }
    TVclErgoDatabase db(folder);
    TErgoDatabase::StudyData first;
    db.getFirstStudy(first);
    if (what == "create") {
        TErgoDatabase::PatientData patient = samplePatient();
        TErgoDatabase::StudyData data = sampleStudy();
        data.status = NEW_STUDY;
        const Stopwatch watch;
        TErgoStudy* study = db.createPatientStudy(patient, data);
        db.closeStudy(study);
        const Timed seconds = watch.stop();
        // The folder as it was for the next measure.
        db.deleteStudy(data.id);
        db.deletePatient(patient.id);
        return seconds;
    }
    if (what == "save") {
        // A study in the middle of the table, its conclusion changed to
        // another of the same length each time.
        TErgoStudy* study = db.openStudy(studies / 2);
        if (!study)
            throw std::runtime_error("no study " + std::to_string(studies / 2));
        const bool wasA = study->getProperty("conclusion") == sampleConclusion('A');
        study->setProperty("conclusion", sampleConclusion(wasA ? 'B' : 'A'));
        const Stopwatch watch;
        db.saveStudy(study);
        const Timed seconds = watch.stop();
        db.closeStudy(study);
        return seconds;
    }
    throw std::runtime_error("no measure " + what);
}

long peakKiB()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Measured {
    Timed timed;
    long peakKiB = 0;
};

// Runs one measure in a fresh process of this program.
Measured measureInChild(const std::string& what, int studies)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string count = std::to_string(studies);
    const char* argv[] = {"/proc/self/exe", "--measure", what.c_str(), "--studies", count.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start a measure");
    }
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the measure " + what + " ended with status " + std::to_string(status));
    char name[32];
    int listed = 0;
    Measured m;
    if (std::sscanf(text.c_str(), "%31s %d %lf %lf %ld", name, &listed, &m.timed.seconds, &m.timed.processor,
                    &m.peakKiB) != 5)
        throw std::runtime_error("the measure " + what + " answered '" + text + "'");
    return m;
}

void runMeasure(benchmark::State& state, const char* what)
{
    const int studies = static_cast<int>(state.range(0));
    makeFolder(studies);
    long peak = 0;
    double processor = 0;
    for (auto _ : state) {
        const Measured m = measureInChild(what, studies);
        state.SetIterationTime(m.timed.seconds);
        processor += m.timed.processor;
        peak = std::max(peak, m.peakKiB);
    }
    state.counters["processor_s"] = benchmark::Counter(processor, benchmark::Counter::kAvgIterations);
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_Open(benchmark::State& state)
{
    runMeasure(state, "open");
}
void BM_CreateStudy(benchmark::State& state)
{
    runMeasure(state, "create");
}
void BM_SaveConclusion(benchmark::State& state)
{
    runMeasure(state, "save");
}

BENCHMARK(BM_Open)->Arg(1000)->Arg(20000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateStudy)->Arg(1000)->Arg(20000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveConclusion)->Arg(1000)->Arg(20000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--measure") == 0 && std::strcmp(argv[3], "--studies") == 0) {
        try {
            const int studies = std::atoi(argv[4]);
            makeFolder(studies);
            const Timed timed = measure(argv[2], studies);
            std::printf("%s %d %.4f %.4f %ld\n", argv[2], studies, timed.seconds, timed.processor, peakKiB());
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
