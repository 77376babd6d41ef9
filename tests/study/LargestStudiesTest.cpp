// The largest studies the program makes: a beat in a class of its own for
// thousands of beats, and the longest recording with the fraction of a
// second a recording's end once took past it. What the program saved, a
// fresh process opens whole, and the study exports and imports whole, as
// an archive and as loose files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../platform/BoundedChild.h"
#include "ChildProcess.h"
#include "DatabaseFixture.h"
#include "EvenBeats.h"
#include "FileStamp.h"
#include "analysis/TBeatClass.h"
#include "platform/StorageError.h"
#include "signal/TBeat.h"
#include "study/FileLimits.h"
#include "study/LongestRecording.h"
#include "study/StudyArchive.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"

namespace {

class LargestStudies : public DatabaseFixture {
protected:
    // What an open gives of the study: its samples, beats and classes, and
    // a digest of each class's id, type, members and template sums.
    static std::string summary(TErgoStudy* study)
    {
        TRawFileBeatClassification* classes = study->getBeatClassification();
        std::uint64_t digest = 1469598103934665603ULL;
        const auto mix = [&](std::uint64_t value) { digest = (digest ^ value) * 1099511628211ULL; };
        long long members = 0;
        std::vector<double> sum;
        for (TBeatClass* c = classes->getFirstClass(); c; c = classes->getNextClass()) {
            mix(static_cast<std::uint64_t>(c->getId()));
            mix(static_cast<std::uint64_t>(c->getType()));
            std::vector<int> indices(static_cast<std::size_t>(c->getBeatCount()));
            c->getBeatIndices(indices.data());
            members += c->getBeatCount();
            for (int index : indices)
                mix(static_cast<std::uint64_t>(index));
            sum.resize(static_cast<std::size_t>(c->getTemplateLength()));
            c->getTemplateSum(0, sum.data());
            for (double value : sum)
                mix(static_cast<std::uint64_t>(value * 1e6));
        }
        return std::to_string(study->getSignal()->getSampleCount()) + " samples, " +
               std::to_string(study->getBeatList()->getCount()) + " beats, " +
               std::to_string(classes->getClassCount()) + " classes, " + std::to_string(members) +
               " members, digest " + std::to_string(digest);
    }

    std::string archive(const std::string& name) const { return (env.root() / name).string(); }

    // A study whose physician put each of its 3000 beats in a class of its
    // own, saved and closed: its id and summary.
    std::pair<int, std::string> storedStudyOfThousandsOfClasses()
    {
        constexpr int beats = 3000;
        TVclErgoDatabase& base = open();
        TErgoDatabase::StudyData data = record13x800();
        TErgoStudy* study = base.createStudy(data);
        const int id = study->getId();
        recordFrames(study, (beats + 2) * 240);
        addEvenBeats(study, beats, 240);
        for (int i = 0; i < beats; ++i)
            study->reclassifyBeat(i, i % 2 ? "Ventricular" : "Normal");
        study->setStatus(PROCESSED_STUDY);
        base.saveStudy(study);
        const std::string saved = summary(study);
        base.closeStudy(study);
        return {id, saved};
    }

    // The saved study `id`, as a fresh process opens it, then exported and
    // imported as an archive and as loose files: each open gives the
    // summary the study had when saved.
    void expectOpenedExportedAndImported(int id, const std::string& saved, long long childMemory)
    {
        db.reset();
        const BoundedResult child = runBounded(
            [&] {
                TVclErgoDatabase& base = open();
                TErgoStudy* study = base.openStudy(id);
                const std::string text = summary(study);
                base.closeStudy(study);
                return text;
            },
            childMemory, 120);
        EXPECT_TRUE(child.finished) << child;
        EXPECT_EQ(child.signal, 0) << child;
        EXPECT_EQ(child.text, saved);

        TVclErgoDatabase& base = open();
        base.exportArchive({std::to_string(id)}, archive("largest.zip"));
        const std::filesystem::path loose = env.root() / "loose";
        std::filesystem::create_directories(loose);
        for (const char* extension : StudyArchive::extensions)
            if (exists(StudyArchive::entryName(id, extension)))
                std::filesystem::copy_file(folder() / StudyArchive::entryName(id, extension),
                                           loose / (std::string("REC.") + extension));
        const auto imported = [&](const char* way, int newId) {
            ASSERT_GT(newId, 0) << way;
            TErgoStudy* study = base.openStudy(newId);
            EXPECT_EQ(summary(study), saved) << way;
            base.closeStudy(study);
        };
        imported("archive", base.importArchive(archive("largest.zip")));
        imported("loose files", base.importStudyFiles((loose / "REC.*").string()));
    }
};

} // namespace

// The physician puts beat after beat in a class of its own: thousands of
// classes, a .class file far larger than a thousand classes take, and the
// study still opens, exports and imports with every class.
TEST_F(LargestStudies, ABeatInAClassOfItsOwnForThousandsOfBeats)
{
    const auto [id, saved] = storedStudyOfThousandsOfClasses();
    ASSERT_EQ(saved.substr(0, saved.find(", digest")),
              std::to_string(3002 * 240) + " samples, 3000 beats, 3000 classes, 3000 members");

    const auto classBytes = std::filesystem::file_size(folder() / StudyArchive::entryName(id, "class"));
    RecordProperty("class file bytes", std::to_string(classBytes));
    // Each class holds its templates of half a second of 13 leads.
    EXPECT_GT(classBytes, 3000u * 13 * 400 * 8);
    expectOpenedExportedAndImported(id, saved, 2LL << 30);
}

namespace {

// The most this process has had resident since it started, in bytes.
long long peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

} // namespace

// A study of thousands of classes is opened, looked at, changed, saved and
// closed holding its classes once: never beside whole copies of its file,
// so a study of a day's classes opens in what its classes take. An
// unchanged study writes nothing; a changed one writes what reads back.
TEST_F(LargestStudies, ThousandsOfClassesOpenAndSaveInLessThanTwiceTheirFile)
{
    // Made in a child: this process never held the classes.
    db.reset();
    const BoundedResult made = runBounded(
        [&] {
            const auto [id, saved] = storedStudyOfThousandsOfClasses();
            return std::to_string(id) + "\n" + saved;
        },
        2LL << 30, 120);
    ASSERT_TRUE(made.finished) << made;
    const int id = std::stoi(made.text);
    const std::string saved = made.text.substr(made.text.find('\n') + 1);
    const std::filesystem::path classFile = folder() / StudyArchive::entryName(id, "class");
    const long long classBytes = static_cast<long long>(std::filesystem::file_size(classFile));
    ASSERT_GT(classBytes, 100LL << 20);
    RecordProperty("class file bytes", std::to_string(classBytes));

    // Each child may take less than twice the file beside what it had.
    const auto bounded = [&](const char* what, const std::function<std::string(TErgoStudy*)>& use) {
        const BoundedResult child = runBounded(
            [&] {
                const long long before = peakResidentBytes();
                TVclErgoDatabase& base = open();
                TErgoStudy* study = base.openStudy(id);
                const std::string text = use(study);
                base.closeStudy(study);
                return text + "\npeak " + std::to_string((peakResidentBytes() - before) >> 20) + " MiB";
            },
            2 * classBytes, 120);
        EXPECT_TRUE(child.finished) << what << ": " << child;
        EXPECT_EQ(child.signal, 0) << what;
        const std::size_t peak = child.text.rfind("\npeak ");
        RecordProperty(std::string(what) + " peak growth", peak == std::string::npos ? "" : child.text.substr(peak + 6));
        return child.text.substr(0, peak);
    };

    const std::string stamp = fileStamp(classFile);
    EXPECT_EQ(bounded("looked at",
                      [](TErgoStudy* study) {
                          return summary(study) + (study->getBeatClassification()->hasChanges() ? ", changed" : "");
                      }),
              saved);
    EXPECT_EQ(fileStamp(classFile), stamp) << "a study only looked at wrote its classes";

    const std::string changed = bounded("changed", [this](TErgoStudy* study) {
        study->reclassifyGroup(1, "Ventricular");
        const bool told = study->getBeatClassification()->hasChanges();
        db->saveStudy(study);
        return (told ? "" : "not told, ") + summary(study);
    });
    EXPECT_NE(changed, saved);
    EXPECT_NE(fileStamp(classFile), stamp);
    EXPECT_TRUE(std::filesystem::exists(classFile));
    TErgoStudy* study = open().openStudy(id);
    EXPECT_EQ(summary(study), changed);
    db->closeStudy(study);
}

// A study whose class file is gone opens with its beats and no class,
// rather than never again: a process that opens it while another holds it
// writes nothing, and its owner writes the file anew.
TEST_F(LargestStudies, AStudyWhoseClassFileIsGoneOpensWithoutClasses)
{
    TVclErgoDatabase& base = open();
    TErgoDatabase::StudyData data = record13x800();
    TErgoStudy* study = base.createStudy(data);
    const int id = study->getId();
    recordFrames(study, 2400);
    addEvenBeats(study, 8, 240);
    study->reclassifyBeat(3, "Ventricular");
    study->setStatus(PROCESSED_STUDY);
    base.saveStudy(study);
    base.closeStudy(study);
    const std::filesystem::path classFile = folder() / StudyArchive::entryName(id, "class");

    db.reset();
    Child holder(
        [&] {
            TVclErgoDatabase& other = open();
            return std::string(other.openStudy(id) ? "held" : "not opened");
        },
        true);
    holder.start();
    ASSERT_EQ(holder.answer(), "held");
    std::filesystem::remove(classFile);
    const auto stamps = [&] {
        std::string all;
        for (const char* extension : StudyArchive::extensions)
            all += std::string(extension) + ": " + fileStamp(folder() / StudyArchive::entryName(id, extension)) + "\n";
        return all;
    };
    const std::string before = stamps();
    study = open().openStudy(id);
    EXPECT_TRUE(db->isStudyHeldElsewhere(id));
    EXPECT_EQ(study->getBeatList()->getCount(), 8);
    EXPECT_EQ(study->getBeatClassification()->getClassCount(), 0);
    EXPECT_FALSE(study->getBeatClassification()->hasChanges());
    db->closeStudy(study);
    EXPECT_EQ(stamps(), before) << "a process that does not hold the study wrote its files";
    holder.end();

    study = open().openStudy(id);
    EXPECT_EQ(study->getBeatList()->getCount(), 8);
    EXPECT_EQ(study->getBeatClassification()->getClassCount(), 0);
    db->saveStudy(study);
    db->closeStudy(study);
    EXPECT_TRUE(exists(StudyArchive::entryName(id, "class")));
}

// The longest recording, with the 0.7 s a recording's end once took past
// it: at 13 leads and 10 Hz its signal is small enough to export, yet its
// length is the longest the program records.
TEST_F(LargestStudies, TheLongestRecordingWithItsOvershoot)
{
    constexpr int rate = 10;
    const int frames = static_cast<int>(LongestRecording::samples(rate)) + 7;
    TVclErgoDatabase& base = open();
    TErgoDatabase::StudyData data = record13x800();
    setField(data.ECGSamplingRate, std::to_string(rate));
    TErgoStudy* study = base.createStudy(data);
    const int id = study->getId();
    for (int done = 0; done < frames;) {
        const int chunk = std::min(frames - done, 100000);
        recordFrames(study, chunk);
        done += chunk;
    }
    addEvenBeats(study, 100, 8000);
    study->setStatus(PROCESSED_STUDY);
    base.saveStudy(study);
    const std::string saved = summary(study);
    base.closeStudy(study);
    ASSERT_EQ(saved.substr(0, saved.find(", ")), std::to_string(frames) + " samples");
    expectOpenedExportedAndImported(id, saved, 1LL << 30);
}

// Twenty minutes with the leads off store a flat line, which deflates past
// a thousand to one, close to all deflate can: its archive imports as any
// other.
TEST_F(LargestStudies, AFlatRecordingExportsAndImports)
{
    TVclErgoDatabase& base = open();
    TErgoDatabase::StudyData data = record13x800();
    TErgoStudy* study = base.createStudy(data);
    const int id = study->getId();
    const std::vector<std::int16_t> flat(13 * 800 * 1200, 0);
    study->getSignal()->appendData(flat.data(), static_cast<int>(flat.size() * 2));
    addEvenBeats(study, 2, 240);
    study->setStatus(PROCESSED_STUDY);
    base.saveStudy(study);
    const std::string saved = summary(study);
    base.closeStudy(study);
    expectOpenedExportedAndImported(id, saved, 1LL << 30);
}

// At the unit's 13 leads and 800 Hz the longest recording with its
// overshoot is 1.8 GB: a sparse signal file of that length, its header the
// program's own, opens with every sample, and every limit of its study
// holds it with room to spare.
TEST_F(LargestStudies, TheLongestRecordingAtTheUnitsRateOpens)
{
    const std::int64_t frames = LongestRecording::samples(800) + 560;
    const std::uint64_t ecgBytes = 4096 + 2 * 13 * static_cast<std::uint64_t>(frames);
    TVclErgoDatabase& base = open();
    TErgoDatabase::StudyData data = record13x800();
    TErgoStudy* study = base.createStudy(data);
    const int id = study->getId();
    recordFrames(study, 800);
    addEvenBeats(study, 2, 240);
    study->setStatus(PROCESSED_STUDY);
    base.saveStudy(study);
    base.closeStudy(study);
    std::filesystem::resize_file(folder() / StudyArchive::entryName(id, "ecg"), ecgBytes);

    study = open().openStudy(id);
    EXPECT_EQ(study->getSignal()->getSampleCount(), frames);
    db->closeStudy(study);
    // Room for half as long again, and for five beats a second (the most
    // the detector takes) twice over.
    const std::uint64_t room = 13 * static_cast<std::uint64_t>(LongestRecording::samples(800));
    EXPECT_GE(FileLimits::maxStudyFileSize("ecg", 13, 800), ecgBytes + room);
    EXPECT_GE(FileLimits::maxStudyFileSize("averages", 13, 800), ecgBytes - 4096 + room);
    EXPECT_GE(FileLimits::maxStudyFileSize("beats", 13, 800) / (20 + 52 * 13), 2u * 5 * LongestRecording::seconds);
}
