/*
 * Rebuilds the record as a fully buffered study signal on the acquisition scale and runs the
 * offline classification over the detector's beat list. It returns the valid beats at their fused
 * R sample, each with the letter assigned to its list index.
 */
#include "tools/qrseval/RecordClassification.h"

#include "signal/TBeat.h"
#include "signal/TBeatList.h"
#include "signal/TBufferedSignal.h"
#include "signal/TChannel.h"
#include "tools/qrseval/AcquisitionScale.h"
#include "tools/qrseval/OfflineClassification.h"

namespace record_classification {

namespace {

// A signal serves at most blockTableSize blocks; the whole record must fit.
int blockSizeFor(long long length) {
    // Finds the smallest power of two from 256 for which blockTableSize blocks hold the record;
    // doubling stops once size times blockTableSize reaches length.
    int size = 256;
    while (static_cast<long long>(size) * TSignal::blockTableSize < length) size *= 2;
    return size;
}

}  // namespace

std::vector<ec57::DetectedBeat> classifyDetectedBeats(const wfdb::Record& record, TBeatList& beats) {
    const int channelCount = static_cast<int>(record.samples.size());
    const int rate = static_cast<int>(record.rate());
    const long long length = record.length();
    const int blockSize = blockSizeFor(length);
    const int blocks = static_cast<int>((length + blockSize - 1) / blockSize);
    // The buffer holds blocks times blockSize samples, which is at least the whole record, so no
    // sample is dropped before the classifier reads it.
    TBufferedSignal<short> study(blockSize, blockSize * blocks, channelCount, rate);
    study.setResolution(acquisition_scale::kResolutionBits);
    study.setAmplitudeRange(static_cast<double>(acquisition_scale::kMinMillivolts),
                            static_cast<double>(acquisition_scale::kMaxMillivolts));
    std::vector<std::vector<short>> codes;
    std::vector<const void*> channels;
    for (int c = 0; c < channelCount; ++c) {
        const wfdb::SignalSpec& signalSpec = record.header.signals[static_cast<size_t>(c)];
        codes.push_back(acquisition_scale::toCodes(record.samples[static_cast<size_t>(c)], signalSpec));
        channels.push_back(codes.back().data());
        study.getChannel(c)->setName(signalSpec.description.c_str());
    }
    // The whole record goes in with one append, before classification starts.
    study.appendChannelData(channels.data(), static_cast<int>(length));

    const std::vector<char> letters = offline_classification::classifyBeats(&study, &beats);
    std::vector<ec57::DetectedBeat> classified;
    TBeat beat;
    for (int i = 0; i < beats.getCount(); ++i) {
        if (!beats.getBeat(i, beat) || !beat.isValid()) continue;
        const long double t = beat.getLeadValue(0, TBeat::FusedR);
        // letters is indexed by list position and so covers every index, including the invalid
        // beats skipped here. Times use the record's exact rate: 2.501 s at 360 Hz gives 900.36 +
        // 0.5, which truncates to 900.
        classified.push_back({static_cast<long long>(record.rate() * t + 0.5L), letters[static_cast<size_t>(i)]});
    }
    return classified;
}

}  // namespace record_classification
