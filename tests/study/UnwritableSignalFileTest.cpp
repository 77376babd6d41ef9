// A study whose signal file cannot be written (an immutable file) opens to
// be read in every process: its samples are shown, every save is refused
// saying why, and no file of it changes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "ChildProcess.h"
#include "DatabaseFixture.h"
#include "platform/Descriptor.h"
#include "platform/TextError.h"
#include "study/TErgoEventList.h"

namespace {

namespace fs = std::filesystem;

std::string studyFileName(int id, const char* extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08d.%s", id, extension);
    return name;
}

// Sets or clears the file's immutable flag; errno tells why not when false.
bool setImmutable(const fs::path& file, bool immutable)
{
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    if (fd.fd < 0 || ::ioctl(fd.fd, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(fd.fd, FS_IOC_SETFLAGS, &flags) == 0;
}

class UnwritableSignalFile : public DatabaseFixture {
protected:
    void TearDown() override
    {
        // The scratch folder must be removable again.
        if (!immutableFile.empty())
            setImmutable(immutableFile, false);
        DatabaseFixture::TearDown();
    }

    // The bytes, inode and times of each file of the study.
    std::map<std::string, std::string> fileStates(int id) const
    {
        std::map<std::string, std::string> files;
        for (const char* e : {"study", "ecg", "beats", "class", "averages", "events", "report"}) {
            struct stat st {};
            if (::lstat(file(studyFileName(id, e)).c_str(), &st) != 0)
                continue;
            files[e] = contents(studyFileName(id, e)) + "|" + std::to_string(st.st_ino) + "|" +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "|" +
                       std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
        }
        return files;
    }

    fs::path immutableFile;
};

// What a process answers of the study: the samples it read (the first
// frame's channels 0 and 12 and the last frame's channel 0), and what a save
// of a conclusion and of an event list said.
std::string readAndSave(TVclErgoDatabase& base, int id)
{
    TErgoStudy* study = base.openStudy(id);
    if (!study)
        return "not found";
    TSignal* signal = study->getSignal();
    std::string answer = std::to_string(signal->getSampleCount()) + " " + std::to_string(signal->getSample(0, 0)) +
                         " " + std::to_string(signal->getSample(12, 0)) + " " +
                         std::to_string(signal->getSample(0, 799));
    study->setProperty("conclusion", "Conclusión que no se guarda");
    for (const auto& save : {std::function<void()>([&] { base.saveStudy(study); }),
                             std::function<void()>([&] {
                                 study->getEventList()->addEvent()->setDescription("Evento que no se guarda");
                                 study->getEventList()->save();
                             })}) {
        try {
            save();
            answer += "|saved";
        } catch (const TextError& e) {
            answer += std::string("|") + e.what();
        }
    }
    base.closeStudy(study);
    return answer;
}

} // namespace

TEST_F(UnwritableSignalFile, AnImmutableSignalFileOpensToBeReadAndEverySaveSaysWhy)
{
    TVclErgoDatabase& base = open();
    TErgoDatabase::StudyData data = record13x800();
    TErgoStudy* made = base.createStudy(data);
    const int id = made->getId();
    recordFrames(made, 800);
    made->setStatus(PROCESSED_STUDY);
    base.saveStudy(made);
    base.closeStudy(made);

    const fs::path ecg = file(studyFileName(id, "ecg"));
    if (!setImmutable(ecg, true))
        GTEST_SKIP() << "the immutable flag cannot be set here (it needs CAP_LINUX_IMMUTABLE and a file system "
                        "that keeps it): "
                     << std::strerror(errno);
    immutableFile = ecg;
    const auto before = fileStates(id);

    const std::string refusal = "El archivo de señal del estudio " + std::to_string(id) +
                                " no se puede escribir (la operación no está permitida): se puede consultar, pero no se "
                                "puede guardar ningún cambio.";
    const std::string expected = "800 0 -12 3995|" + refusal + "|" + refusal;
    Child other([&] {
        TVclErgoDatabase otherBase(folder().string());
        ergoDatabase = &otherBase;
        return readAndSave(otherBase, id);
    });
    other.start();
    EXPECT_EQ(other.answer(), expected);
    other.end();
    EXPECT_EQ(readAndSave(open(), id), expected);

    EXPECT_EQ(fileStates(id), before);
    TErgoDatabase::StudyData listed;
    ASSERT_TRUE(open().getFirstStudy(listed));
    EXPECT_EQ(fieldText(listed.conclusion), "");
}
