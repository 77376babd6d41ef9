#include "tools/qrseval/OnlineDetection.h"

#include "analysis/IOnlineQRSDetectorObserver.h"
#include "analysis/TBufferedBeatList.h"
#include "analysis/TOnlineWaveletQRSDetector.h"
#include "platform/TextError.h"
#include "signal/TBufferedSignal.h"
#include "signal/TChannel.h"
#include "signal/TResampledSignal.h"
#include "tools/qrseval/AcquisitionScale.h"

#include <algorithm>
#include <cmath>

namespace online_detection {

namespace {

// The resampled signal rebuilds its partial last block after every append, so
// its blocks are kept small; but the detector keeps 10 blocks of each wavelet
// scale (at least its 4 s threshold window and a pass), and a signal serves
// at most 4096 blocks, which must cover the record at 250 Hz. The smallest
// power of two from 256 up that does.
int blockSizeFor(long long length, int rate) {
    const long long samples = length * kDetectionRate / rate + 1;
    int size = 256;
    while (static_cast<long long>(size) * TSignal::blockTableSize < samples) size *= 2;
    return size;
}
// Samples of the record kept readable behind the newest one: far more than the
// detector looks back.
constexpr int kRingSeconds = 60;
// The acquisition engine's beat ring.
constexpr int kBeatListCapacity = 10000;

class BeatCollector : public IOnlineQRSDetectorObserver {
public:
    BeatCollector(long double recordRate, std::vector<ec57::DetectedBeat>& beats)
        : recordRate(recordRate), beats(beats) {}

    void onBeat(TOnlineQRSDetector*, const TBeat& beat) override {
        // Beats the detector emits as excluded were held back as premature
        // and then judged not to be beats.
        if (!beat.isValid()) return;
        const long double t = beat.getLeadValue(0, TBeat::FusedR);
        beats.push_back({static_cast<long long>(recordRate * t + 0.5L), 'N'});
    }

private:
    long double recordRate;
    std::vector<ec57::DetectedBeat>& beats;
};

}  // namespace

std::vector<ec57::DetectedBeat> detectBeats(const wfdb::Record& record) {
    return detectBeats(record, {});
}

std::vector<ec57::DetectedBeat> detectBeats(const wfdb::Record& record,
                                            const std::function<void(TBeatList&)>& inspect) {
    const int channelCount = static_cast<int>(record.samples.size());
    if (channelCount < 1 || channelCount > TSignal::maxChannels)
        throw TextError(record.path + ": " + std::to_string(channelCount) +
                        " signals; the detector takes 1 to 16");
    const long double rateValue = record.rate();
    const int rate = static_cast<int>(rateValue);
    if (rate <= 0 || static_cast<long double>(rate) != rateValue)
        throw TextError(record.path + ": the sampling rate must be a whole number of hertz");

    std::vector<std::vector<short>> codes;
    for (int c = 0; c < channelCount; ++c)
        codes.push_back(acquisition_scale::toCodes(record.samples[static_cast<size_t>(c)],
                                                   record.header.signals[static_cast<size_t>(c)]));
    const long long length = record.length();

    const int blockSize = blockSizeFor(length, rate);
    const int ringBlocks = (kRingSeconds * rate + blockSize - 1) / blockSize;
    TBufferedSignal<short> source(blockSize, blockSize * ringBlocks, channelCount, rate);
    source.setResolution(acquisition_scale::kResolutionBits);
    source.setAmplitudeRange(static_cast<double>(acquisition_scale::kMinMillivolts),
                             static_cast<double>(acquisition_scale::kMaxMillivolts));
    for (int c = 0; c < channelCount; ++c)
        source.getChannel(c)->setName(record.header.signals[static_cast<size_t>(c)].description.c_str());
    TResampledSignal<short> signal(&source, kDetectionRate);

    std::vector<ec57::DetectedBeat> beats;
    BeatCollector collector(rateValue, beats);
    TBufferedBeatList beatList(&signal, kBeatListCapacity);
    TOnlineWaveletQRSDetector<short> detector;
    detector.setBeatList(&beatList);
    detector.addObserver(&collector);
    detector.start(&signal, 0.0, 0.0);

    const long long chunk = std::max(1, rate / 15);
    const short* channels[TSignal::maxChannels] = {};
    for (long long at = 0; at < length; at += chunk) {
        const int n = static_cast<int>(std::min(chunk, length - at));
        for (int c = 0; c < channelCount; ++c) channels[c] = codes[static_cast<size_t>(c)].data() + at;
        source.appendChannelData(reinterpret_cast<const void* const*>(channels), n);
        detector.process();
    }
    detector.finish();
    detector.removeObserver(&collector);
    if (inspect) inspect(beatList);
    return beats;
}

}  // namespace online_detection
