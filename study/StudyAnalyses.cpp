/*
 * Builds the six rhythm analyses, taking their thresholds from the database settings, and
 * registers each on the study under its name. deleteStudyAnalyses later finds them again by the
 * names in analysisNames. The two lists must name the same analyses, or a registered one is not
 * deleted here.
 */
#include "study/StudyAnalyses.h"

#include <cstdlib>
#include <string>

#include "analysis/TAbnormalBeatAnalysis.h"
#include "analysis/TArrhythmiaAnalysis.h"
#include "analysis/TBigeminyAnalysis.h"
#include "analysis/TPauseAnalysis.h"
#include "analysis/TTrigeminyAnalysis.h"
#include "platform/CNumber.h"
#include "study/TErgoDatabase.h"
#include "study/TErgoStudy.h"

namespace {

// Walked by deleteStudyAnalyses, so it must match the names registerStudyAnalyses passes to
// registerAnalysis.
const char* const analysisNames[] = {"PVC", "PSVC", "BIGEMINY", "TRIGEMINY", "PAUSE", "ARRHYTHMIA"};

// The leading number of the setting's text; its default when that is not
// positive.
double positiveSetting(TErgoDatabase& settings, const char* key)
{
    std::string text;
    settings.getConfigString(key, text);
    double value = readCNumber(text);
    // A value of 0 or less, such as a setting of "-5", falls back to the default; the default
    // itself is not checked here.
    if (value <= 0.0)
        value = readCNumber(settings.getConfigDefault(key));
    return value;
}

} // namespace

void registerStudyAnalyses(TErgoStudy* study, TErgoDatabase& settings)
{
    // Passed on as a double, in whatever unit the setting holds.
    const double pause = positiveSetting(settings, "analysis/arrhythmia/pauseInterval");
    // Whole beats per minute, truncated toward zero.
    const int bradycardia = static_cast<int>(positiveSetting(settings, "analysis/arrhythmia/bradycardiaBPMLimit"));
    const int tachycardia = static_cast<int>(positiveSetting(settings, "analysis/arrhythmia/tachycardiaBPMLimit"));
    study->registerAnalysis("PVC", new TAbnormalBeatAnalysis(1));
    study->registerAnalysis("PSVC", new TAbnormalBeatAnalysis(3));
    study->registerAnalysis("BIGEMINY", new TBigeminyAnalysis());
    study->registerAnalysis("TRIGEMINY", new TTrigeminyAnalysis());
    study->registerAnalysis("PAUSE", new TPauseAnalysis(pause));
    study->registerAnalysis("ARRHYTHMIA", new TArrhythmiaAnalysis(bradycardia, tachycardia));
}

void deleteStudyAnalyses(TErgoStudy* study)
{
    for (const char* name : analysisNames)
        delete study->getAnalysis(name);
}
