#pragma once
// The detector's beat list as the study keeps it: every beat the detector
// emitted, valid or not, one packed beat record after another in the .beats
// file's form. Two runs whose files are byte-identical produced the same
// beats with the same measurements to the millisecond.
#include <string>

class TBeatList;

namespace packed_beats {

// Writes FOLDER/<record name>.beats and returns its path; throws TextError
// naming the file when it cannot be written.
std::string write(const std::string& folder, const std::string& recordName, TBeatList& beats);

}  // namespace packed_beats
