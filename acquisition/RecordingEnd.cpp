#include "acquisition/RecordingEnd.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "analysis/TValue.h"
#include "analysis/TValueArray.h"
#include "signal/SampleConversion.h"
#include "signal/TBeat.h"
#include "signal/TBeatAverager.h"
#include "signal/TECGLowpassStreamFilter.h"
#include "study/TErgoDatabase.h"
#include "study/TErgoResultSet.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"

namespace RecordingEnd {

namespace {

template <typename T>
T* resultOf(TErgoStudy* study, const char* name)
{
    return dynamic_cast<T*>(study->getResultSet()->getResult(name));
}

double largestPositive(TValueArray* values)
{
    double best = 0.0;
    if (!values)
        return best;
    for (int i = 0; i < values->getCount(); ++i)
        best = std::max(best, values->getValue(static_cast<unsigned>(i)));
    return best;
}

// The heart-rate channel read in runs, so a long recording is not held whole.
UnitRateMean unitRates(TSignal& signal)
{
    UnitRateMean rates;
    const int channel = signal.getChannelCount() - 1;
    const int total = signal.getSampleCount();
    std::vector<double> run(static_cast<size_t>(std::min(total, 65536)));
    for (int first = 0; first < total; first += static_cast<int>(run.size())) {
        const int n = std::min(total - first, static_cast<int>(run.size()));
        signal.getSamples(channel, first, n, run.data());
        for (int k = 0; k < n; ++k)
            rates.add(run[static_cast<size_t>(k)]);
    }
    return rates;
}

} // namespace

std::int16_t UnitRateMean::add(double sample)
{
    if (sample == 0.0)
        return 0;
    const auto rate = static_cast<std::int16_t>(truncToInt(sample));
    sum += rate;
    ++count;
    return rate;
}

double UnitRateMean::mean() const
{
    return count > 0 ? static_cast<double>(static_cast<long double>(sum) / count) : 0.0;
}

void appendAverages(TErgoStudy* study, const TBeatAverager& averager)
{
    TSignal* averages = study ? study->getAverages() : nullptr;
    if (!averages)
        return;
    const int n = std::min(averages->getChannelCount(), static_cast<int>(TBeat::MaxLeads));
    std::vector<VectorPropio> beats;
    const double* arrays[TSignal::maxChannels] = {};
    for (int i = 0; i < n; ++i)
        beats.push_back(averager.getAverage(i));
    for (int i = 0; i < n; ++i)
        arrays[i] = beats[static_cast<size_t>(i)].at(0);
    if (n > 0 && averager.getTemplateLength() > 0)
        averages->appendChannelDoubles(arrays, averager.getTemplateLength());
}

void closeResults(TErgoStudy* study, const UnitRateMean& rates)
{
    if (!study)
        return;
    if (!rates.empty())
        if (auto* bpm = resultOf<TValueArray>(study, "BPM_PER_STAGE"))
            if (bpm->getCount() == 0)
                bpm->setValue(0, rates.mean());
    struct MaxOf {
        const char* target;
        const char* source;
    };
    const MaxOf maxima[] = {{"MAX_BPM", "BPM_PER_STAGE"},
                            {"MAX_SYS_BP", "SYS_BP_PER_STAGE"},
                            {"MAX_DIA_BP", "DIA_BP_PER_STAGE"},
                            {"MAX_METS", "METS_PER_STAGE"},
                            {"MAX_DP", "DP_PER_STAGE"}};
    for (const MaxOf& m : maxima)
        if (auto* value = resultOf<TValue>(study, m.target))
            value->setValue(largestPositive(resultOf<TValueArray>(study, m.source)));
    if (auto* vo2 = resultOf<TValue>(study, "MAX_VO2"))
        if (auto* mets = resultOf<TValue>(study, "MAX_METS"))
            vo2->setValue(mets->getValue() * 3.5);
}

void closeCutRecording(TErgoStudy* study)
{
    TRawFileSignal<short>* signal = study->getSignal();
    TRawFileBeatList* beats = study->getBeatList();
    if (!signal || signal->getSampleCount() == 0)
        return;
    TSignal* averages = study->getAverages();
    if (averages && averages->getSampleCount() == 0 && beats && beats->getCount() > 0) {
        TECGLowpassStreamFilter lowpass(signal, true);
        lowpass.process();
        TBeatAverager averager(lowpass.getOutput(), beats, averageWindow);
        // Only the beats the window still holds after the last one count.
        TBeat last;
        beats->getLastBeat(last);
        int first = beats->getCount() - 1;
        TBeat beat;
        while (first > 0 && beats->getBeat(first - 1, beat) &&
               static_cast<long double>(last.getTime()) - beat.getTime() < averageWindow)
            --first;
        for (int i = first; i < beats->getCount(); ++i)
            if (beats->getBeat(i, beat))
                averager.addBeat(beat);
        appendAverages(study, averager);
    }
    // The unit's rates are read back only when End did not store them.
    auto* bpm = resultOf<TValueArray>(study, "BPM_PER_STAGE");
    closeResults(study, bpm && bpm->getCount() == 0 ? unitRates(*signal) : UnitRateMean());
}

void processRecording(TErgoDatabase& database, TErgoStudy* study, const std::function<void(TErgoStudy*)>& classify,
                      const std::function<void(TErgoStudy*)>& save)
{
    const auto saveStudy = [&](TErgoStudy* s) { save ? save(s) : database.saveStudy(s); };
    closeCutRecording(study);
    // A first save that fails does not stop the processing: the study,
    // left open, is then processed as after any End, so that the save that
    // follows later stores it processed, never as a recording to process
    // again. What is stored meanwhile is still the recording as it was.
    std::exception_ptr unsaved;
    try {
        saveStudy(study);
    } catch (...) {
        unsaved = std::current_exception();
    }
    if (classify)
        classify(study);
    study->setStatus(PROCESSED_STUDY);
    if (unsaved)
        std::rethrow_exception(unsaved);
    saveStudy(study);
}

TErgoStudy* reopenStudy(TErgoDatabase& database, TErgoStudy* study)
{
    // Reopened as this process's still: a program that looked at the
    // recording meanwhile does not take it over.
    return database.reopenStudy(study);
}

} // namespace RecordingEnd
