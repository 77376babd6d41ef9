#pragma once
// The online QRS detector over a WFDB record, run the way the acquisition
// engine runs it: every channel of the record in a live signal at the
// record's own rate on the unit's 12-bit scale, presented at 250 Hz, and the
// detector called after every 1/15 s of data.
#include "tools/qrseval/Ec57.h"
#include "tools/qrseval/Wfdb.h"

#include <functional>
#include <vector>

class TBeatList;

namespace online_detection {

// The detector's processing rate.
constexpr int kDetectionRate = 250;

// The detected beats (those the detector keeps valid) at the fused R
// position, as sample indexes at the record's own rate, labelled N.
std::vector<ec57::DetectedBeat> detectBeats(const wfdb::Record& record);

// The same, handing the detector's beat list (every beat it emitted, valid or
// not) to inspect once the record is through, while the list and the signal
// its beats refer to still exist.
std::vector<ec57::DetectedBeat> detectBeats(const wfdb::Record& record,
                                            const std::function<void(TBeatList&)>& inspect);

}  // namespace online_detection
