#pragma once
#include <vector>

class IErgoAnalyzerObserver;
class TBeatClassification;
class TErgoAnalysis;

// One offline run of a study's analyses, in the given order, over the valid
// beats of the classification's beat list, through a runner made for the
// run and deleted after it; the observer, when given, hears its progress.
void runStudyAnalyses(const std::vector<TErgoAnalysis*>& analyses, IErgoAnalyzerObserver* observer,
                      TBeatClassification* classification);
