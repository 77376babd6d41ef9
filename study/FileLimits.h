#pragma once
#include <cstdint>
#include <string>

#include "study/LongestRecording.h"

// The most each file of the database may hold, far above what the program
// writes: twice the longest recording at the highest beat rate the
// detector allows, with every lead. A larger file is none the program
// wrote (a damaged or hostile one) and is refused before it is read or
// copied, so it can fill neither the memory nor the disk.
namespace FileLimits {

constexpr std::uint64_t mebibyte = std::uint64_t(1) << 20;
// What a study's files are sized for: twice the longest recording, a
// margin far above the fraction of a second an end takes past it.
constexpr std::uint64_t recordingSpan = 2 * std::uint64_t(LongestRecording::seconds);
// The detector takes no beat within 0.2 s of the last: at most five a
// second.
constexpr std::uint64_t mostBeats = 5 * recordingSpan;

// The study and patient tables (STUDIES, PATIENTS): some 100 000 records
// of a few kilobytes each.
constexpr std::uint64_t indexFile = 256 * mebibyte;
// A reference list, the protocols, the colour groups, the default report
// options, the phrase library: lists a person edits, some kilobytes.
constexpr std::uint64_t listFile = 16 * mebibyte;
// The two above are what a change may make a table or list grow to; their
// readers take twice that, so one that is past its limit already (written
// by an older build, or rebuilt from studies copied into the folder) is
// still read, and the deletes that bring it back under are written.
constexpr std::uint64_t readable(std::uint64_t limit)
{
    return 2 * limit;
}
// A study's report options and texts (.report).
constexpr std::uint64_t reportFile = 16 * mebibyte;
// A study's events (.events): one per stage and each one a person marks,
// some hundred bytes each; a day of one a second fits four times over.
constexpr std::uint64_t eventFile = 64 * mebibyte;
// A study's .study file: its record, protocol and results, a few
// megabytes, and the trends that take a point at every beat (heart rate,
// METs, and the ST level and slope of each of 16 leads), each point two
// numbers of at most 14 characters.
constexpr std::uint64_t studyFile = 16 * mebibyte + mostBeats * (2 + 2 * 16) * 2 * 14;

// The beats a .beats file of that size holds for a signal of that many
// channels: what bounds the study's classes.
std::uint64_t beatsInFile(std::uint64_t size, int channels);

// The classes a study of that many beats can hold, twice over: a numbered
// class holds at least one beat (one left empty is deleted), beside the
// excluded and the default class.
std::uint64_t maxClassCount(std::uint64_t beats);

// The largest a study file of that kind (its extension) can be for a study
// whose signal has that many channels at that sampling rate and whose beat
// list holds that many beats: the XML files as above, the signal and its
// averages the samples of recordingSpan, the beats mostBeats, the classes
// maxClassCount records with their templates of half a second and every
// beat a member twice over. 0 for any other kind.
std::uint64_t maxStudyFileSize(const std::string& extension, int channels, int samplingRate,
                               std::uint64_t beats = 0);

} // namespace FileLimits
