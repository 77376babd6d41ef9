#include "study/StudyAnalyses.h"

// SEAM: the rhythm analyses are not in analysis/ yet; until they are, a
// study carries none.
void registerStudyAnalyses(TErgoStudy*, TErgoDatabase&) {}

void deleteStudyAnalyses(TErgoStudy*) {}
