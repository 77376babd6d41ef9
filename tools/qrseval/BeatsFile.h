#pragma once
#include "tools/qrseval/Ec57.h"

#include <string>
#include <vector>

namespace beats_file {

// Writes FOLDER/<record name>.beats.txt: one line per beat, its sample index
// at the record's own rate, a space and its class letter. Returns the path;
// throws TextError naming it when the file cannot be written.
std::string write(const std::string& folder, const std::string& recordName,
                  const std::vector<ec57::DetectedBeat>& beats);

}  // namespace beats_file
