#include "study/StudyAnalysisRun.h"

#include "platform/TextError.h"

// SEAM: the analysis runner (TErgoAnalyzer with TErgoAnalysis and
// IErgoAnalyzerObserver) is not in analysis/ yet. When it is, this body
// becomes:
//     TErgoAnalyzer analyzer;
//     for (TErgoAnalysis* a : analyses) analyzer.addAnalysis(a);
//     if (observer) analyzer.addObserver(observer);
//     analyzer.analyze(classification);
// Until then a run is refused plainly rather than pretending to analyse.
void runStudyAnalyses(const std::vector<TErgoAnalysis*>&, IErgoAnalyzerObserver*, TBeatClassification*)
{
    throw TextError("TErgoStudy::runAnalyses : el ejecutor de análisis no está disponible");
}
