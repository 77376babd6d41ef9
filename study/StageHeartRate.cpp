/*
 * Reads the stage's entry from the study's "BPM_PER_STAGE" value array and rounds it; a negative
 * stage, a missing result set or a result of another kind yields 0.
 */
#include "study/StageHeartRate.h"

#include <cmath>

#include "analysis/TValueArray.h"
#include "study/TErgoResultSet.h"
#include "study/TErgoStudy.h"

long stageHeartRate(TErgoStudy& study, int stage)
{
    if (stage < 0 || !study.getResultSet())
        return 0;
    const TResult* result = study.getResultSet()->getResult("BPM_PER_STAGE");
    if (!result || result->getKind() != ResultKind::VALUE_ARRAY)
        return 0;
    const double rate = static_cast<const TValueArray*>(result)->getValue(static_cast<unsigned>(stage));
    // A stored NaN or a negative rate is no measurement.
    return rate > 0 ? std::lround(rate) : 0;
}
