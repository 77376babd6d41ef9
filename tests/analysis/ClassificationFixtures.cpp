/*
 * Provides the shared setup for the classification tests: a one-time label setup, a buffered
 * 16-bit signal built from raw channel vectors, synthetic beats, and ClassifierRig. ClassifierRig
 * wires the signal, wavelet transform, vector beat list, in-memory classification and clusterizer
 * together in dependency order, then starts the clusterizer.
 */
#include "ClassificationFixtures.h"
#include "tools/qrseval/OfflineClassification.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>

void assignTypeLabels()
{
    // The static flag turns every call after the first into a no-op, so the locale, catalogue
    // binding and label assignment happen once per test process, however many rigs are built.
    static bool assigned = false;
    if (assigned)
        return;
    assigned = true;
    std::setlocale(LC_ALL, "C.UTF-8");
    setenv("LANGUAGE", "es", 1);
    bindtextdomain("TypeLabels", ECG_BINARY_DIR "/locale");
    bind_textdomain_codeset("TypeLabels", "UTF-8");
    offline_classification::assignLabels();
}

std::unique_ptr<TBufferedSignal<short>> makeSignal(int rate,
                                                   const std::vector<std::vector<short>>& channels)
{
    const int length = static_cast<int>(channels.front().size());
    constexpr int blockSize = 256;
    // Leaves room for every sample plus up to two spare blocks, in whole blocks: 2560 samples per
    // channel give (10 + 2) × 256 = 3072.
    const int bufferSize = (length / blockSize + 2) * blockSize;
    auto signal = std::make_unique<TBufferedSignal<short>>(blockSize, bufferSize,
                                                           static_cast<int>(channels.size()), rate);
    std::vector<const void*> data;
    for (const auto& c : channels)
        data.push_back(c.data());
    signal->appendChannelData(data.data(), length);
    return signal;
}

TBeat makeBeat(TSignal* signal, double t, double rr, double referenceRR, int polarity,
               double qrsWidth)
{
    TBeat beat(0, signal);
    beat.time = t - 0.2;
    beat.duration = 0.6;
    beat.setValue(TBeat::RR, rr);
    beat.setValue(TBeat::ReferenceRR, referenceRR);
    for (int lead = 0; lead < signal->getChannelCount(); ++lead) {
        beat.setLeadValue(lead, TBeat::FusedR, t);
        beat.setLeadValue(lead, TBeat::QRSPolarity, polarity);
        if (qrsWidth > 0.0)
            beat.setLeadValue(lead, TBeat::QRSWidth, qrsWidth);
    }
    return beat;
}

ClassifierRig::ClassifierRig(int rate, const std::vector<std::vector<short>>& channels, bool online)
{
    assignTypeLabels();
    // Each object below takes raw pointers to objects made before it, so this order must follow
    // their dependencies; start comes last, after the classification and the progress observer are
    // attached.
    signal = makeSignal(rate, channels);
    transform = std::make_unique<TECGWaveletTransform<short>>(signal.get());
    beats = std::make_unique<VectorBeatList>(signal.get());
    classification = std::make_unique<MemoryBeatClassification>(signal.get(), beats.get());
    clusterizer = std::make_unique<TBeatClusterizer>(transform.get(), online);
    clusterizer->setClassification(classification.get());
    clusterizer->addObserver(&progress);
    clusterizer->start(beats.get(), signal.get(), nullptr);
}
