// ecgrecord asked for the longest recording: the engine stops it at the
// bound, and that is the recording asked for, kept whole and processed
// without an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/MessageCatalogue.h"
#include "study/LongestRecording.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "support/ScratchEnvironment.h"
#include "tools/ecgrecord/EcgRecorder.h"
#include "tools/ecgunit/PtyUnitEmulator.h"
#include "tools/ecgunit/UnitRecording.h"

namespace {

const std::string kRecord = ECG_DATA_DIR "/ptbdb/s0010_re";

} // namespace

// The bound is lowered to three seconds, as a day would otherwise be
// recorded; what is asked for is the most --seconds allows.
TEST(EcgRecordAtTheLongest, ARecordingAskedForTheLongestEndsThereWhole)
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
    const ScopedLanguage english("en");

    ecgrecord::Options options;
    EXPECT_EQ(options.longestRecording, 24 * 60 * 60);
    options.port = unit.slavePath();
    options.seconds = LongestRecording::seconds;
    options.groups = {1};
    options.databaseFolder = folder.string();
    options.longestRecording = 3;
    const ecgrecord::Result result = ecgrecord::record(options);
    EXPECT_EQ(result.error, "");
    ASSERT_GT(result.studyId, 0);
    EXPECT_DOUBLE_EQ(result.seconds, 3.0);
    EXPECT_GT(result.beats, 0);

    TVclErgoDatabase db(folder.string());
    TErgoStudy* study = db.openStudy(result.studyId);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getStatus(), PROCESSED_STUDY);
    EXPECT_EQ(study->getSignal()->getSampleCount(), 3 * 800);
    db.closeStudy(study);
}
