#pragma once
// A study whose physician put each of its beats in a class of its own, the
// largest set of classes a study of that many beats holds: 13 leads at
// 800 Hz, a beat every 240 samples, saved and closed in the database the
// program's global names.
#include <cstdint>
#include <vector>

#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "tests/study/EvenBeats.h"

// The study's id.
inline int storeStudyOfManyClasses(TVclErgoDatabase& base, int beats)
{
    TErgoDatabase::StudyData data;
    setField(data.studyDateTime, "20261214081500");
    setField(data.recordingDateTime, "20261214082000");
    setField(data.ECGSampleFormat, "signed short");
    setField(data.ECGSamplingRate, "800");
    setField(data.ECGChannels, "13");
    setField(data.ECGResolution, "12");
    setField(data.ECGGainMin, "-5.00");
    setField(data.ECGGainMax, "5.00");
    setField(data.protocolType, "TREADMILL");
    TErgoStudy* study = base.createStudy(data);
    const int id = study->getId();
    std::vector<std::int16_t> samples;
    for (int i = 0; i < (beats + 2) * 240; ++i)
        for (int c = 0; c < 13; ++c)
            samples.push_back(static_cast<std::int16_t>(5 * i - c));
    study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
    addEvenBeats(study, beats, 240);
    for (int i = 0; i < beats; ++i)
        study->reclassifyBeat(i, i % 2 ? "Ventricular" : "Normal");
    study->setStatus(PROCESSED_STUDY);
    base.saveStudy(study);
    base.closeStudy(study);
    return id;
}
