#pragma once
// The beats the detector found in a record, classified as the program
// classifies a study's beats after a recording.
#include "tools/qrseval/Ec57.h"
#include "tools/qrseval/Wfdb.h"

#include <vector>

class TBeatList;

namespace record_classification {

// The valid beats of the list at their fused R position (sample indexes at
// the record's own rate), each with the letter of its class. The study's
// signal is the whole record on the acquisition unit's scale at its own rate.
std::vector<ec57::DetectedBeat> classifyDetectedBeats(const wfdb::Record& record, TBeatList& beats);

}  // namespace record_classification
