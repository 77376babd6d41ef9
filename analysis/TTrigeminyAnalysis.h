#pragma once
#include "analysis/TBeatPatternAnalysis.h"

// Episodes of ventricular trigeminy: two normal beats, then a ventricular one,
// N N V N N V N ... at the least.
class TTrigeminyAnalysis : public TBeatPatternAnalysis {
public:
    TTrigeminyAnalysis();
};
