#pragma once
#include <cstdint>
#include <string>

// The most each file of the database may hold, far above what the program
// writes: a day-long recording at the highest beat rate the detector
// allows twice over, with every lead. A larger file is none the program
// wrote (a damaged or hostile one) and is refused before it is read or
// copied, so it can fill neither the memory nor the disk.
namespace FileLimits {

constexpr std::uint64_t mebibyte = std::uint64_t(1) << 20;
constexpr std::uint64_t day = 24 * 60 * 60;
// The detector takes no beat within 0.2 s of the last: at most five a
// second, counted twice over.
constexpr std::uint64_t beatsPerDay = 10 * day;

// The study and patient tables (STUDIES, PATIENTS): some 100 000 records
// of a few kilobytes each.
constexpr std::uint64_t indexFile = 256 * mebibyte;
// A reference list, the protocols, the colour groups, the default report
// options, the phrase library: lists a person edits, some kilobytes.
constexpr std::uint64_t listFile = 16 * mebibyte;
// A study's report options and texts (.report).
constexpr std::uint64_t reportFile = 16 * mebibyte;
// A study's events (.events): one per stage and each one a person marks,
// some hundred bytes each; a day of one a second fits four times over.
constexpr std::uint64_t eventFile = 64 * mebibyte;
// A study's .study file: its record, protocol and results, a few
// megabytes, and the trends that take a point at every beat (heart rate,
// METs, and the ST level and slope of each of 16 leads), each point two
// numbers of at most 14 characters.
constexpr std::uint64_t studyFile = 16 * mebibyte + beatsPerDay * (2 + 2 * 16) * 2 * 14;

// The largest a study file of that kind (its extension) can be for a study
// whose signal has that many channels at that sampling rate: the XML files
// as above, the signal and its averages a day of samples, the beats a day
// of beats, the classes one member per such beat and the templates of 1024
// classes. 0 for any other kind.
std::uint64_t maxStudyFileSize(const std::string& extension, int channels, int samplingRate);

} // namespace FileLimits
