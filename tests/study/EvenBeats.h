#pragma once
// Beats at even steps of a recorded study's signal, each in the default
// class, as the recording and the classification store them.
#include "analysis/TBeatClass.h"
#include "signal/TBeat.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"

// Adds a beat every `every` samples of the signal, count of them.
inline void addEvenBeats(TErgoStudy* study, int count, int every)
{
    TSignal* signal = study->getSignal();
    for (int i = 0; i < count; ++i) {
        TBeat beat(0, signal);
        beat.time = static_cast<double>(every) * (i + 1) / signal->getSamplingRate();
        beat.duration = 0.1;
        for (int lead = 0; lead < signal->getChannelCount(); ++lead)
            beat.setLeadValue(lead, TBeat::FusedR, beat.time);
        study->getBeatList()->addBeat(beat);
        study->getBeatClassification()->getDefaultClass()->addBeat(i);
    }
}
