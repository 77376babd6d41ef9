/*
 * Runs the offline clusterizer over a whole beat list and turns the resulting classes into EC57
 * class letters. classifyBeats first makes sure the label texts exist. It then feeds the
 * clusterizer a 250 Hz resampling of the study signal and that resampling's wavelet transform, and
 * collects the classes into an in-memory classification. After finish, the beat indices of each
 * numbered class get the letter of that class's type.
 */
#include "tools/qrseval/OfflineClassification.h"

#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"
#include "analysis/TBeatClusterizer.h"
#include "platform/TextError.h"
#include "signal/TBeatList.h"
#include "signal/TECGWaveletTransform.h"
#include "signal/TResampledSignal.h"
#include "tools/qrseval/MemoryBeatClassification.h"

namespace offline_classification {

void assignLabels() {
    // The flag lives for the whole process, so the labels are assigned at most once per run,
    // however many records are classified.
    static bool assigned = false;
    if (assigned) return;
    // A program (or a test) that set the labels already keeps its own: they
    // can be set only once.
    bool labelled = true;
    try {
        // A TextError when reading label 0 is taken to mean that no basic labels are set yet.
        TBeatClassification::getBasicTypeLabel(0);
    } catch (const TextError&) {
        labelled = false;
    }
    for (int code = 0; !labelled && code < TBeatClassification::basicTypeCount; ++code)
        TBeatClassification::setBasicTypeLabel(code, getBeatTypeLabel(code).c_str());
    // The RR texts are set on the first call whether or not the basic labels were already present.
    TBeatClassification::labelRRUndetermined = "RR indeterminado";
    TBeatClassification::labelRRPremature = "RR prematuro";
    TBeatClassification::labelRRCompensatory = "RR compensatorio";
    TBeatClassification::labelRRNormal = "RR normal";
    assigned = true;
}

char letterOfType(int type) {
    switch (type) {
    case TBeatClassification::typeNormal: return 'N';
    case TBeatClassification::typeVentricular: return 'V';
    case TBeatClassification::typeFusion: return 'F';
    case TBeatClassification::typeSupraventricular: return 'S';
    default: return 'Q';
    }
}

std::vector<char> classifyBeats(TSignal* studySignal, TBeatList* beats) {
    assignLabels();
    TResampledSignal<short> presented(studySignal, kClassificationRate);
    TECGWaveletTransform<short> transform(&presented);
    MemoryBeatClassification classification(studySignal, beats);
    TBeatClusterizer clusterizer(&transform, false);
    clusterizer.setClassification(&classification);
    clusterizer.start(beats, studySignal, nullptr);
    clusterizer.classifyAll(true);
    clusterizer.finish();

    // Beats of the default and the excluded class stay Q.
    std::vector<char> letters(static_cast<size_t>(beats->getCount()), 'Q');
    std::vector<int> members;
    // The walk covers only the numbered classes, so beats of the default and excluded classes keep
    // their Q.
    for (TBeatClass* c = classification.getFirstClass(); c; c = classification.getNextClass()) {
        // The buffer is resized to the class's beat count before getBeatIndices fills it.
        members.resize(static_cast<size_t>(c->getBeatCount()));
        c->getBeatIndices(members.data());
        // Indices outside the beat list are skipped rather than written.
        for (int index : members)
            if (index >= 0 && index < static_cast<int>(letters.size()))
                letters[static_cast<size_t>(index)] = letterOfType(c->getType());
    }
    return letters;
}

}  // namespace offline_classification
