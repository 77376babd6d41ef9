#pragma once
#include <string>
#include <vector>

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

// Never throws for a fault of the unit or the port: the fault is the
// result's error. Throws TextError for a database that cannot be used.
Result record(const Options& options);

// "auto" or a comma-separated list of groups 1 to 4; false for anything else.
bool parseGroups(const std::string& text, std::vector<int>& groups);

// The one-line summary of a result.
std::string summary(const Result& result);

} // namespace ecgrecord
