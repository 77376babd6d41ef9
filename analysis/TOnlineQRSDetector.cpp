#include "analysis/TOnlineQRSDetector.h"

#include <algorithm>
#include <iterator>

#include "analysis/FlatnessLowPass.h"
#include "analysis/IOnlineQRSDetectorObserver.h"
#include "signal/TBeatList.h"
#include "signal/TSignal.h"
#include "signal/VectorPropio.h"

void TOnlineQRSDetector::BeatData::clear(int32_t r)
{
    rPosition = r;
    pPeak = qPeak = rPeak = sPeak = tPeak = notFound;
    isoelectricPoint = stPoint = notFound;
    qrsOnset = qrsEnd = pOnset = pEnd = tOnset = tEnd = notFound;
    pPolarity = qrsPolarity = tPolarity = 0;
}

TOnlineQRSDetector::TAverager::TAverager(int n) : values(new double[n > 0 ? n : 1]()), mean(0.0), n(n), next(0)
{
}

TOnlineQRSDetector::TAverager::~TAverager()
{
    delete[] values;
}

double TOnlineQRSDetector::TAverager::add(double x)
{
    long double sum = 0.0L;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (values[i] > 0.0) {
            sum += values[i];
            ++count;
        }
    }
    const double m = count > 0 ? static_cast<double>(sum / count) : 0.0;
    if (n > 0) {
        values[next] = x;
        next = (next + 1) % n;
    }
    mean = m;
    return m;
}

void TOnlineQRSDetector::TAverager::reset()
{
    next = 0;
    mean = 0.0;
    std::fill(values, values + n, 0.0);
}

int TOnlineQRSDetector::TAverager::getPositiveCount() const
{
    return static_cast<int>(std::count_if(values, values + n, [](double v) { return v > 0.0; }));
}

TOnlineQRSDetector::TOnlineQRSDetector() = default;

TOnlineQRSDetector::~TOnlineQRSDetector()
{
    // finish normally ran first; this only covers an owner that skipped it.
    delete rrAverager;
}

void TOnlineQRSDetector::addObserver(IOnlineQRSDetectorObserver* observer)
{
    observers.push_back(observer);
}

void TOnlineQRSDetector::removeObserver(IOnlineQRSDetectorObserver* observer)
{
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

void TOnlineQRSDetector::notifyBeat(const TBeat& beat)
{
    for (IOnlineQRSDetectorObserver* observer : observers)
        observer->onBeat(this, beat);
}

void TOnlineQRSDetector::start(TSignal* signal, double startTime, double endTime)
{
    this->signal = signal;
    processedPosition = signal->timeToSample(startTime);
    beatCount = 0;
    waitCount = 0;
    this->startTime = startTime;
    this->endTime = endTime <= startTime ? 0.0 : endTime;
    delete rrAverager;
    rrAverager = new TAverager(8);
    averagerUpdateCount = 0;
    lastBeat.setValid(false);
    pendingBeat.setValid(false);
    std::fill(std::begin(carriesSignal), std::end(carriesSignal), true);
}

void TOnlineQRSDetector::finish()
{
    // The candidates still queued are beats the channels found: a recording
    // must not lose its last seconds.
    if (signal != nullptr && rrAverager != nullptr) {
        const BeatData* buffers[maxChannels] = {};
        const int counts[maxChannels] = {};
        fuseChannels(buffers, counts, true);
    }
    for (std::deque<BeatData>& queue : queues)
        queue.clear();
    pendingBeat.setValid(false);
    delete rrAverager;
    rrAverager = nullptr;
}

double TOnlineQRSDetector::getProcessedTime() const
{
    return signal->sampleToTime(processedPosition);
}

double TOnlineQRSDetector::getDelay() const
{
    return signal->sampleToTime(delay);
}

void TOnlineQRSDetector::process()
{
    processTo(signal->getSampleCount() - delay);
}

void TOnlineQRSDetector::processTo(int end)
{
    if (end <= processedPosition)
        return;
    const int channelCount = std::min(signal->getChannelCount(), maxChannels);
    // Room for as many records as the signal's block size, and never fewer
    // than one per sample of the span a channel can still complete beats in
    // (the pass plus 10 s of look-back), so a long pass cannot overrun it.
    const long long span = static_cast<long long>(end) - processedPosition +
                           10LL * signal->getSamplingRate() + 2;
    const size_t capacity = static_cast<size_t>(std::max<long long>(signal->getBlockSize(), span));
    const BeatData* buffers[maxChannels] = {};
    int counts[maxChannels] = {};
    for (int c = 0; c < channelCount; ++c) {
        if (recordBuffers[c].size() < capacity)
            recordBuffers[c].resize(capacity);
        counts[c] = detectChannel(c, processedPosition, end, recordBuffers[c].data());
        buffers[c] = recordBuffers[c].data();
    }
    fuseChannels(buffers, counts);
    processedPosition = end;
}

void TOnlineQRSDetector::fuseChannels(const BeatData* const buffers[], const int counts[], bool atEnd)
{
    const int channelCount = std::min(signal->getChannelCount(), maxChannels);

    // Queueing, whole records: the QRS width is measured from the
    // delineated onset and end.
    for (int c = 0; c < channelCount; ++c)
        for (int i = 0; i < counts[c]; ++i)
            queues[c].push_back(buffers[c][i]);

    // Candidates inside the refractory period of the last emitted beat.
    if (lastBeat.isValid()) {
        const double last = lastBeat.getLeadValue(0, TBeat::FusedR);
        if (last > 0.0) {
            const int limit = signal->timeToSample(static_cast<double>(static_cast<long double>(last) + 0.2));
            for (int c = 0; c < channelCount; ++c)
                while (!queues[c].empty() && queues[c].front().rPosition < limit)
                    queues[c].pop_front();
        }
    }

    const int window = static_cast<int>(static_cast<long double>(signal->getSamplingRate()) * 0.075);
    for (;;) {
        // A channel's oldest candidate is fused only once the channel has
        // seen the candidate after it.
        bool anyPair = false;
        for (int c = 0; c < channelCount; ++c)
            anyPair = anyPair || queues[c].size() >= (atEnd ? 1u : 2u);
        if (!anyPair)
            return;

        bool present[maxChannels] = {};
        int k = 0;
        int earliest = -1;
        for (int c = 0; c < channelCount; ++c) {
            if (queues[c].empty())
                continue;
            present[c] = true;
            ++k;
            if (earliest < 0 || queues[c].front().rPosition < queues[earliest].front().rPosition)
                earliest = c;
        }
        // While at most half of the channels that carry signal hold a
        // candidate, wait a little for the others; channels that went flat
        // will bring none.
        int live = 0;
        for (int c = 0; c < channelCount; ++c)
            live += carriesSignal[c] ? 1 : 0;
        if (!atEnd && live > 4 && k <= live / 2 && waitCount < 2) {
            ++waitCount;
            return;
        }
        waitCount = 0;

        const int first = queues[earliest].front().rPosition;
        for (int c = 0; c < channelCount; ++c)
            if (present[c] && queues[c].front().rPosition - first > window)
                present[c] = false;

        BeatData records[maxChannels];
        std::vector<int> positions;
        positions.reserve(maxChannels);
        for (int c = 0; c < maxChannels; ++c) {
            if (c < channelCount && present[c]) {
                records[c] = queues[c].front();
                positions.push_back(records[c].rPosition);
            } else {
                records[c].clear(0);
            }
        }
        std::sort(positions.begin(), positions.end());
        // The median of the candidates that took part (the upper one of the
        // two middle ones for an even count); the count is taken after the
        // window left the late candidates out, so the median is theirs.
        const int fused = positions[positions.size() / 2];
        for (BeatData& record : records)
            record.rPosition = fused;

        measureBeat(records, present);

        for (int c = 0; c < channelCount; ++c)
            if (present[c])
                queues[c].pop_front();
    }
}

// ---------------------------------------------------------------------------
// Measurement of a fused beat.

namespace {

using LD = long double;

int truncPosition(LD x)
{
    return static_cast<int>(x);
}

} // namespace

namespace {

void minMax(const double* v, int n, double& min, double& max)
{
    if (n <= 0)
        return;
    min = max = v[0];
    for (int i = 1; i < n; ++i) {
        const double x = v[i];
        if (x > max)
            max = x;
        else if (x < min)
            min = x;
    }
}

bool clipped(const double* v, int n, int rate, int bits)
{
    double min = 0.0;
    double max = 0.0;
    minMax(v, n, min, max);
    const double lo = min + 2;
    const double hi = max - 2;
    const int e = (1 << (bits - 1)) / 2;
    if (e > hi && -e < lo)
        return false;

    int lowRuns = 0, highRuns = 0, lowLength = 0, highLength = 0;
    int lowRun = 0, highRun = 0;
    auto closeRun = [](int& run, int& runs, int& length) {
        if (run >= 2) {
            ++runs;
            length += run;
        }
        run = 0;
    };
    for (int i = 0; i < n; ++i) {
        const double x = v[i];
        if (x <= lo)
            ++lowRun;
        else
            closeRun(lowRun, lowRuns, lowLength);
        if (x >= hi)
            ++highRun;
        else
            closeRun(highRun, highRuns, highLength);
    }
    closeRun(lowRun, lowRuns, lowLength);
    closeRun(highRun, highRuns, highLength);
    if (highRuns >= 4 || lowRuns >= 4)
        return true;
    const int limit = rate * 35 / 100;
    return lowLength > limit || highLength > limit;
}

} // namespace

void TOnlineQRSDetector::findMinMax(const VectorPropio& v, double& min, double& max)
{
    minMax(v.at(0), v.getCount(), min, max);
}

bool TOnlineQRSDetector::isClipped(const VectorPropio& window, int rate, int bits)
{
    return clipped(window.at(0), window.getCount(), rate, bits);
}

bool TOnlineQRSDetector::checkUsable(int channel, double t, BeatData& record)
{
    const int rate = signal->getSamplingRate();
    const int bits = signal->getResolution();

    // The 1 s window of the clipping test lies inside the 3 s window of the
    // flatness test: both are read at once.
    const int first1 = truncPosition((static_cast<LD>(t) - 0.5) * rate);
    const int count1 = truncPosition(static_cast<LD>(rate) * 1.0);
    const int first3 = truncPosition((static_cast<LD>(t) - 2.0) * rate);
    const int count3 = truncPosition(static_cast<LD>(rate) * 3.0);
    const int first = std::min(first1, first3);
    const int count = std::max(first1 + count1, first3 + count3) - first;
    if (count <= 0)
        return false;
    if (windowBuffer.size() < static_cast<size_t>(count))
        windowBuffer.resize(static_cast<size_t>(count));
    double* w = windowBuffer.data();
    signal->getSamples(channel, first, count, w);

    if (clipped(w + (first1 - first), count1, rate, bits)) {
        record.clear(record.rPosition);
        return false;
    }

    // A lead that found no QRS and is truly flat around the beat carries no
    // signal there (a lead out of the unit's live group, a lead that came
    // off): it cannot disagree with the leads that found the beat.
    const int truly = std::max(1, (1 << bits) / 512);
    const int firstQrs = truncPosition((static_cast<LD>(t) - 0.1) * rate);
    const int countQrs = truncPosition(static_cast<LD>(rate) * 0.2) + 1;
    if (record.qrsPolarity == 0 && firstQrs >= first && firstQrs + countQrs <= first + count) {
        double lo = 0.0;
        double hi = 0.0;
        minMax(w + (firstQrs - first), countQrs, lo, hi);
        if (hi - lo < truly) {
            record.clear(record.rPosition);
            return false;
        }
    }

    // The flatness test rejects flat or disconnected leads. A lead that has
    // just delineated a QRS is neither unless it is truly flat: a low-voltage
    // lead (itself a clinical finding) keeps its beat. A lead that found no
    // QRS keeps the wider limit, so that a quiet lead does not count against
    // the agreement of the leads that did.
    const int limit = record.qrsPolarity != 0 ? (1 << bits) / 512 : (1 << bits) / 32;
    if (flatness::rangeBelow(w + (first3 - first), count3, limit)) {
        record.clear(record.rPosition);
        return false;
    }
    return true;
}

void TOnlineQRSDetector::emit(TBeat& beat)
{
    beat.setIndex(beatCount, signal);
    ++beatCount;
    beatList->addBeat(beat);
    notifyBeat(beat);
}

void TOnlineQRSDetector::measureBeat(BeatData records[maxChannels], const bool present[maxChannels])
{
    if (!beatList)
        return;
    const int channelCount = std::min(signal->getChannelCount(), maxChannels);
    const double t = signal->sampleToTime(records[0].rPosition);
    auto timeOf = [this](int32_t position) { return signal->sampleToTime(position); };

    // Admission.
    if (t < startTime)
        return;
    if (endTime > 0.0 && t > endTime)
        return;
    if (lastBeat.isValid()) {
        const double last = lastBeat.getLeadValue(0, TBeat::FusedR);
        if (last > 0.0 && static_cast<LD>(last) + 0.2 >= t)
            return;
    }
    if (pendingBeat.isValid()) {
        const double pending = pendingBeat.getLeadValue(0, TBeat::FusedR);
        if (pending > 0.0 && static_cast<LD>(pending) + 0.15 >= t)
            pendingBeat.setValid(false);
    }

    // Usable channels: neither clipped nor flat around the beat.
    bool usable[maxChannels] = {};
    if (channelCount >= 2)
        for (int c = 0; c < channelCount; ++c)
            usable[c] = checkUsable(c, t, records[c]);

    // Share of the usable channels that delineated a QRS.
    double ratio = 0.0;
    if (channelCount < 12) {
        int agreeing = 0;
        int usableCount = 0;
        for (int c = 0; c < channelCount; ++c) {
            agreeing += records[c].qrsPolarity != 0 ? 1 : 0;
            usableCount += usable[c] ? 1 : 0;
        }
        ratio = usableCount > 0 ? static_cast<double>(agreeing) / usableCount : 0.0;
        if (ratio < 0.2)
            return;
    } else {
        // Precordial leads weigh more: V1-V3 5, V4-V6 10, the limb leads 1.
        int agreeing = 0;
        int usableWeight = 0;
        for (int c = 0; c < 12; ++c) {
            const int weight = c < 6 ? 1 : (c < 9 ? 5 : 10);
            agreeing += records[c].qrsPolarity != 0 ? weight : 0;
            usableWeight += usable[c] ? weight : 0;
        }
        ratio = usableWeight > 0 ? static_cast<double>(agreeing) / usableWeight : 0.0;
        if (ratio < 0.3)
            return;
    }

    // Lead values.
    TBeat beat(beatCount, signal);
    std::vector<double> rrCandidates;
    long long sums[6] = {};
    int counts[6] = {};
    for (int c = 0; c < channelCount; ++c) {
        const BeatData& r = records[c];
        beat.setLeadValue(c, TBeat::FusedR, timeOf(r.rPosition));
        const int32_t points[5] = {r.pPeak, r.qPeak, r.rPeak, r.sPeak, r.tPeak};
        for (int i = 0; i < 5; ++i)
            if (BeatData::found(points[i]))
                beat.setLeadValue(c, TBeat::PPeak + i, timeOf(points[i]));
        beat.setLeadValue(c, TBeat::PPolarity, r.pPolarity);
        beat.setLeadValue(c, TBeat::QRSPolarity, r.qrsPolarity);
        beat.setLeadValue(c, TBeat::TPolarity, r.tPolarity);

        const bool hasP = BeatData::found(r.pPeak);
        const bool hasQ = BeatData::found(r.qPeak);
        const bool hasR = BeatData::found(r.rPeak);
        const bool hasS = BeatData::found(r.sPeak);
        const bool hasT = BeatData::found(r.tPeak);
        const LD P = hasP ? timeOf(r.pPeak) : 0.0;
        const LD Q = hasQ ? timeOf(r.qPeak) : 0.0;
        const LD R = hasR ? timeOf(r.rPeak) : 0.0;
        const LD S = hasS ? timeOf(r.sPeak) : 0.0;
        const LD T = hasT ? timeOf(r.tPeak) : 0.0;
        // The QRS width from its delineated onset to its end, the width the
        // clinical limits are defined on; from the Q, R and S points, which
        // leave out the complex's first and last slopes, only where the
        // limits were not both found.
        if (BeatData::found(r.qrsOnset) && BeatData::found(r.qrsEnd) && r.qrsEnd > r.qrsOnset)
            beat.setLeadValue(c, TBeat::QRSWidth,
                              static_cast<double>(static_cast<LD>(timeOf(r.qrsEnd)) - timeOf(r.qrsOnset)));
        else if (hasQ && hasS)
            beat.setLeadValue(c, TBeat::QRSWidth, static_cast<double>((S + 0.02) - (Q - 0.01)));
        else if (hasR && hasS)
            beat.setLeadValue(c, TBeat::QRSWidth, static_cast<double>((S + 0.02) - (R - 0.02)));
        else if (hasQ && hasR)
            beat.setLeadValue(c, TBeat::QRSWidth, static_cast<double>((R + 0.02) - (Q - 0.01)));
        if (hasR) {
            // Without an isoelectric point the reference reads as 0.
            const int reference = BeatData::found(r.isoelectricPoint) ? signal->getSample(c, r.isoelectricPoint) : 0;
            const int amplitude = signal->getSample(c, r.rPeak) - reference;
            beat.setLeadValue(c, TBeat::QRSAmplitude, amplitude < 0 ? -amplitude : amplitude);
        }
        if (hasP && hasQ)
            beat.setLeadValue(c, TBeat::PRInterval, static_cast<double>((Q - 0.01) - (P + 0.01)));
        if (hasQ && hasT)
            beat.setLeadValue(c, TBeat::QTInterval, static_cast<double>((T + 0.1) - (Q - 0.01)));
        else if (hasR && hasT)
            beat.setLeadValue(c, TBeat::QTInterval, static_cast<double>((T + 0.1) - (R - 0.02)));
        beat.setLeadValue(c, TBeat::Detected, present[c] ? 1.0 : 0.0);

        if (lastBeat.isValid()) {
            LD d;
            if (hasR && R > 0.0 && lastBeat.hasLeadValue(c, TBeat::RPeak))
                d = R - lastBeat.getLeadValue(c, TBeat::RPeak);
            else
                d = static_cast<LD>(t) - lastBeat.getLeadValue(c, TBeat::FusedR);
            if (d > 0.0)
                rrCandidates.push_back(static_cast<double>(d));
        }

        const int32_t meanFields[6] = {r.rPosition, r.pPeak, r.qPeak, r.rPeak, r.sPeak, r.tPeak};
        for (int i = 0; i < 6; ++i) {
            if (BeatData::found(meanFields[i])) {
                sums[i] += meanFields[i];
                ++counts[i];
            }
        }
    }

    // Beat window from the mean points over the channels (0: absent).
    int means[6];
    for (int i = 0; i < 6; ++i)
        means[i] = counts[i] > 0 ? static_cast<int>(sums[i] / counts[i]) : 0;
    const int meanP = means[1], meanQ = means[2], meanR = means[3], meanS = means[4],
              meanT = means[5];
    LD beatStart;
    if (meanP != 0)
        beatStart = static_cast<LD>(timeOf(meanP)) - 0.05;
    else if (meanQ != 0)
        beatStart = static_cast<LD>(timeOf(meanQ)) - 0.1;
    else if (meanR != 0)
        beatStart = static_cast<LD>(timeOf(meanR)) - 0.15;
    else
        beatStart = static_cast<LD>(t) - 0.2;
    LD beatDuration;
    if (meanT != 0)
        beatDuration = static_cast<LD>(timeOf(meanT)) + 0.1 - beatStart;
    else if (meanS != 0)
        beatDuration = static_cast<LD>(timeOf(meanS)) + 0.15 - beatStart;
    else if (meanR != 0)
        beatDuration = static_cast<LD>(timeOf(meanR)) + 0.2 - beatStart;
    else
        beatDuration = static_cast<LD>(t) + 0.25 - beatStart;
    beat.time = static_cast<double>(beatStart);
    beat.duration = static_cast<double>(beatDuration);

    // RR: the upper median of the per-lead intervals.
    std::sort(rrCandidates.begin(), rrCandidates.end());
    const double rr = rrCandidates.empty() ? 0.0 : rrCandidates[rrCandidates.size() / 2];
    beat.setValue(TBeat::RR, rr);
    beat.setValue(TBeat::ReferenceRR, rr);
    beat.setValue(TBeat::HeartRate, rr > 0.0 ? static_cast<double>(60.0L / rr) : 0.0);

    if (beatCount == 0) {
        emit(beat);
        lastBeat = beat;
        lastBeat.setValid(true);
        return;
    }

    // A weakly agreed beat that comes early is dropped or held back until
    // the next beat shows whether it was real.
    const double prevRef = lastBeat.getValue(TBeat::ReferenceRR);
    bool held = false;
    if (ratio < 0.6 && rr > 0.0 && rr < 1.0 && prevRef > 0.0 && prevRef < 2.0) {
        const LD ref = prevRef;
        if (ratio < 0.4) {
            if (rr < 0.6 * ref)
                return;
            held = rr < 0.85 * ref;
        } else {
            if (rr < 0.5 * ref)
                return;
            held = rr < 0.75 * ref;
        }
    }

    if (pendingBeat.isValid()) {
        const LD q = rr > 0.0 && prevRef > 0.0 ? static_cast<LD>(rr) / prevRef : 0.0L;
        TBeat pending = pendingBeat;
        pendingBeat.setValid(false);
        if (q > 1.7 && q < 4.0) {
            // The interval holds two beats: the held one was real.
            emit(pending);
            lastBeat = pending;
            lastBeat.setValid(true);
            beat.setValue(TBeat::RR, static_cast<double>(static_cast<LD>(rr) - pending.getValue(TBeat::RR)));
        } else {
            pending.setValid(false);
            pending.classCode = -1;
            emit(pending);
        }
    }

    // Reference RR from the averager of regular intervals.
    double ref = 0.0;
    if (beatCount >= 8 && beatCount - averagerUpdateCount <= 3) {
        const double mean = rrAverager->mean;
        ref = mean;
        const bool regular = rr > 0.0 && rr < 2.0 && rr > 0.7 * static_cast<LD>(mean) &&
                             rr < 1.4 * static_cast<LD>(mean);
        if ((mean == 0.0 || regular) && !held) {
            ref = rrAverager->add(rr);
            averagerUpdateCount = beatCount;
        }
    } else {
        if (beatCount - averagerUpdateCount > 3)
            rrAverager->reset();
        ref = 0.0;
        if (rr > 0.0 && rr < 2.0) {
            ref = rrAverager->add(rr);
            averagerUpdateCount = beatCount;
        }
    }
    beat.setValue(TBeat::ReferenceRR, ref);
    const bool rateKnown = getProcessedTime() > 5.0 && rrAverager->getPositiveCount() >= 4 && ref > 0.0;
    beat.setValue(TBeat::HeartRate, rateKnown ? static_cast<double>(60.0L / ref) : 0.0);

    if (held) {
        pendingBeat = beat;
        pendingBeat.setValid(true);
        return;
    }
    emit(beat);
    lastBeat = beat;
    lastBeat.setValid(true);
}
