// ecgrecord started beside another process that holds the database folder's
// write lock all along: it says that it waits, records nothing, and ends
// with the status its README gives for it and a message saying what to do.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "platform/MessageCatalogue.h"
#include "support/PausedWriter.h"
#include "support/ScratchEnvironment.h"
#include "support/ShortWaitLimit.h"
#include "study/TVclErgoDatabase.h"
#include "tools/ecgrecord/EcgRecorder.h"
#include "tools/ecgunit/PtyUnitEmulator.h"
#include "tools/ecgunit/UnitRecording.h"

namespace {

const std::string kRecord = ECG_DATA_DIR "/ptbdb/s0010_re";

// The README's paragraph on ecgrecord, from its command line to the next item.
std::string readmeParagraph()
{
    std::ifstream in(ECG_SOURCE_DIR "/README.md");
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t start = readme.find("- `build/tools/ecgrecord/ecgrecord --port PATH");
    if (start == std::string::npos)
        return {};
    return readme.substr(start, readme.find("\n- ", start + 1) - start);
}

} // namespace

TEST(EcgRecordBesideAHeldFolder, WaitsSaysSoAndEndsWithNothingRecordedAndWhatToDo)
{
    if (!std::filesystem::exists(kRecord + ".hea"))
        GTEST_SKIP() << "no PTB record at " << kRecord;
    ScratchEnvironment env;
    const std::filesystem::path folder = env.root() / "db";
    std::filesystem::create_directories(folder);
    PtyUnitEmulator::Options unitOptions;
    unitOptions.asFastAsRead = true;
    const UnitRecording recording = UnitRecording::fromRecord(kRecord);
    PtyUnitEmulator unit(recording, unitOptions);
    unit.start();

    // The program's words as an English locale chooses them.
    const ScopedLanguage english("en");
    const ShortWaitLimit shortWait(std::chrono::seconds(2));
    PausedWriter writer(folder.string());
    ASSERT_TRUE(writer.isHolding());
    std::ostringstream out, err;
    const int status = ecgrecord::run({"--port", unit.slavePath(), "--seconds", "2", "--database", folder.string()},
                                      out, err);

    EXPECT_EQ(status, static_cast<int>(ecgrecord::Exit::FolderHeld)) << err.str();
    EXPECT_TRUE(out.str().empty()) << out.str();
    const std::string told = err.str();
    EXPECT_NE(told.find("ecgrecord: another process is changing the database folder '" + folder.string() +
                        "': waiting up to 2 s for it before recording\n"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("ecgrecord: nothing recorded: another process kept the database folder '" + folder.string() +
                        "' locked for the whole wait."),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("Let the program or tool that is changing it finish, or close it, then run ecgrecord again."),
              std::string::npos)
        << told;

    // The README gives every status the program ends with.
    const std::string paragraph = readmeParagraph();
    ASSERT_FALSE(paragraph.empty());
    for (const auto exit : {ecgrecord::Exit::Recorded, ecgrecord::Exit::NothingRecorded, ecgrecord::Exit::Kept,
                            ecgrecord::Exit::BadArguments, ecgrecord::Exit::DatabaseUnusable,
                            ecgrecord::Exit::FolderHeld}) {
        const std::string code = std::to_string(static_cast<int>(exit));
        EXPECT_TRUE(std::regex_search(paragraph, std::regex("exits[^.]*\\s" + code + "[\\s,)]")))
            << code << " is not in the README:\n" << paragraph;
    }

    // Once the folder is free, nothing of the run is there.
    writer.resume();
    TVclErgoDatabase db(folder.string());
    TErgoDatabase::StudyData study;
    EXPECT_FALSE(db.getFirstStudy(study));
    TErgoDatabase::PatientData patient;
    EXPECT_FALSE(db.getFirstPatient(patient));
}
