#pragma once
#include "analysis/TBeatPatternAnalysis.h"

// Episodes of ventricular bigeminy: normal and ventricular beats alternating,
// N V N V N ... at the least.
class TBigeminyAnalysis : public TBeatPatternAnalysis {
public:
    TBigeminyAnalysis();
};
