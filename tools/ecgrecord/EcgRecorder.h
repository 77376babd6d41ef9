#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "study/LongestRecording.h"

// A resting ECG recorded from the serial unit without a screen, as the
// program records one: a monitoring engine first, then a recording engine
// with the resting-ECG protocol stepping through the lead groups, the
// protocol ended, the beats classified and analysed as after a recording,
// the study saved in the study database.
namespace ecgrecord {

struct Options {
    std::string port;
    double seconds = 10.0;
    // Lead groups in the order they are recorded, each for an equal share of
    // the time; 1, 2, 3, 4 for "auto".
    std::vector<int> groups{1, 2, 3, 4};
    // The study database folder; the program's own when empty.
    std::string databaseFolder;
    // The longest recording, seconds, where the recording stops as if it
    // had ended there: the program's own; tests lower it so as not to
    // record for a day.
    int longestRecording = LongestRecording::seconds;
    // Told when the start has to wait for another process that is changing
    // the folder, before anything is recorded.
    std::function<void(const std::string& text)> notice;
};

struct Result {
    // 0 when no study was kept.
    int studyId = 0;
    double seconds = 0.0;
    int beats = 0;
    // The heart rate the study's report prints, whole beats a minute; 0 when
    // none was measured.
    long heartRate = 0;
    // The system's own message of what went wrong; empty when nothing did.
    // A recording cut short, or one whose saves after the recording failed,
    // keeps what was recorded (studyId set).
    std::string error;
};

// The program's exit statuses, as its README lists them.
enum class Exit {
    Recorded = 0,
    NothingRecorded = 1,
    // A recording kept, cut short or not processed: its id is printed.
    Kept = 2,
    BadArguments = 64,
    // The study database could not be opened or used: nothing recorded.
    DatabaseUnusable = 70,
    // Another process kept the database folder locked for the whole wait at
    // the start: nothing recorded; the same run may be tried again.
    FolderHeld = 75,
};

// Never throws for a fault of the unit or the port: the fault is the
// result's error. Throws TextError for a database that cannot be used, and
// FolderLock::WaitGivenUp when another process kept the folder locked for
// the whole wait at the start; in both cases before anything is recorded.
Result record(const Options& options);

// The program on its arguments (without the program's name): the study id
// and summary on out, what went wrong and what to do on err. Answers the
// exit status.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// "auto" or a comma-separated list of groups 1 to 4; false for anything else.
bool parseGroups(const std::string& text, std::vector<int>& groups);

// The one-line summary of a result.
std::string summary(const Result& result);

} // namespace ecgrecord
