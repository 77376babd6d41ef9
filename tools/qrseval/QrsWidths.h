#pragma once
// QRS widths of the detected beats by reference class: for each beat the
// detector kept that matches a reference beat, the widest QRS width among
// the leads that delineated a QRS (the width the class labelling judges),
// and the medians of those widths for the reference's normal and
// ventricular beats.
#include "tools/qrseval/Wfdb.h"

#include <string>

class TBeatList;

namespace qrs_widths {

struct Medians {
    double normal = 0.0;       // seconds; 0 when no normal beat has a width
    long long normalCount = 0;
    double ventricular = 0.0;
    long long ventricularCount = 0;
};

// Beats match when their R lies within 150 ms of the reference beat (the
// nearest one); the record's rate converts the beats' times to samples.
Medians measure(const wfdb::Record& record, TBeatList& beats);

// "N width=0.088 (n=1450) V width=0.152 (n=300)", "-" for a class with none.
std::string line(const Medians& medians);

}  // namespace qrs_widths
