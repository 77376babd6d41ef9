#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "EngineTestSupport.h"
#include "acquisition/TCOMSourceV2.h"
#include "analysis/TValueArray.h"
#include "analysis/TTrend.h"
#include "signal/TChannel.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"
#include "study/TErgoResultSet.h"
#include "tools/ecgrecording/HeartRateTrack.h"
#include "tools/ecgrecording/LoopResampler.h"
#include "tools/ecgrecording/WfdbRecord.h"

namespace {

const std::string kRecord = ECG_DATA_DIR "/ptbdb/s0010_re";

// The recording the unit plays and the R peaks in it (800 Hz samples of the loop).
struct PlayedRecord {
    UnitRecording recording;
    std::vector<std::size_t> rPeaks;
};

const PlayedRecord& played()
{
    static const PlayedRecord record = [] {
        const WfdbRecord wfdb = WfdbRecord::load(kRecord);
        std::vector<std::vector<double>> leads = wfdb.twelveLeads();
        for (auto& lead : leads)
            lead = resampleLooped(lead, wfdb.sampleRate(), 800);
        const HeartRateTrack track(leads, 800);
        return PlayedRecord{UnitRecording::fromRecord(kRecord), track.beats()};
    }();
    return record;
}

// Switches group every `seconds` of recording, as the session window does in
// automatic mode, and notes the groups' stamps and the frames the PC held
// when it asked for each group.
class AutomaticGroups : public IErgoManagerObserver {
public:
    AutomaticGroups(TErgoManager*& engine, TSource& source, double seconds)
        : engine_(engine), source_(source), seconds_(seconds)
    {
    }
    void onData() override
    {
        if (!engine_ || !engine_->isRecording())
            return;
        const double t = engine_->getCurrentTime();
        if (group < 4 && t >= seconds_ * group) {
            engine_->startGroup(group + 1);
            // Read after the request: the reader may queue only the frame it
            // is reading before it sends the command.
            queuedAtChange.push_back(source_.getAvailableBytes() / (13 * 2));
            engine_->deactivateGroup(group);
            ++group;
            engine_->activateGroup(group);
            changes.push_back(t);
        }
    }
    void onMessage(const char* text) override { messages.emplace_back(text); }
    void onProtocolStart() override { events.push_back("start"); }
    void onStageChange() override { events.push_back("stage"); }
    void onProtocolEnd() override { events.push_back("end"); }

    int group = 1;
    std::vector<double> changes;
    // Frames the reader had queued, not yet in the signal, at each change.
    std::vector<int> queuedAtChange;
    std::vector<std::string> messages;
    std::vector<std::string> events;

private:
    TErgoManager*& engine_;
    TSource& source_;
    double seconds_;
};

class EngineEndToEnd : public EngineFixture {};

} // namespace

TEST_F(EngineEndToEnd, ThirtySecondsFromTheUnitBecomeTheStudysSignalAndBeats)
{
    if (!std::filesystem::exists(kRecord + ".hea"))
        GTEST_SKIP() << "no PTB record at " << kRecord;
    const PlayedRecord& record = played();
    auto unit = startEmulator(record.recording, true);
    const auto trace = TraceLog::instance().mark();
    createStudy();

    TCOMSourceV2 source;
    ASSERT_TRUE(source.open(unit->slavePath().c_str()));
    TErgoProtocol protocol = restingProtocol(20.0);
    protocol.insertStage(1).setDuration(600.0);  // a second stage: the first ends by time

    // Monitoring first, on the same open port.
    {
        TErgoManager monitor(&source, study, &protocol, nullptr);
        monitor.start(false);
        ASSERT_TRUE(pumpUntil([&] { return monitor.getRawSignal()->getSampleCount() >= 1600; }, 20s));
        EXPECT_GT(monitor.getHeartRate(), 0);
        monitor.clearChannelTimes();
        ASSERT_TRUE(monitor.reset());
    }

    TErgoManager* current = nullptr;
    AutomaticGroups groups(current, source, 7.5);
    TErgoManager engine(&source, study, &protocol, nullptr);
    current = &engine;
    engine.addObserver(&groups);
    source.setGroup(1);
    engine.start(true);
    engine.startProtocol("20261214103000");
    engine.activateGroup(1);
    ASSERT_TRUE(pumpUntil([&] { return engine.getCurrentTime() >= 30.0; }, 60s));
    engine.endProtocol();
    engine.deactivateGroup(groups.group);
    EXPECT_TRUE(engine.reset());
    EXPECT_TRUE(groups.messages.empty());
    // The first stage ended by time at 20 s; the end records the second.
    EXPECT_EQ(groups.events, std::vector<std::string>({"start", "stage", "stage", "end"}));

    // Every raw sample from the recording start is in the study once.
    TSignal* raw = engine.getRawSignal();
    TSignal* s = study->getSignal();
    const int start = engine.getRecordingStart();
    ASSERT_GE(raw->getSampleCount(), start + s->getSampleCount());
    for (int i = 0; i < s->getSampleCount(); ++i)
        for (int c = 0; c < 13; ++c)
            ASSERT_EQ(s->getSample(c, i), raw->getSample(c, start + i)) << c << " " << i;
    // ... and they are the unit's frames, in order, broken only where a
    // group changed.
    const Alignment alignment = align(*s, record.recording, 40000);
    ASSERT_EQ(alignment.fault, "");
    ASSERT_EQ(groups.group, 4);
    ASSERT_EQ(alignment.firstFrameOfGroup.size(), 4u);
    {
    // Channel times: each group's three leads from its change to the next,
    // the change lying after the frames the PC held when it asked.
    ASSERT_EQ(groups.queuedAtChange.size(), 3u);
    std::vector<double> bounds = {0.0};
    for (size_t k = 0; k < groups.changes.size(); ++k)
        bounds.push_back(groups.changes[k] + groups.queuedAtChange[k] / 800.0);
    ASSERT_EQ(bounds.size(), 4u);
    bounds.push_back(s->getDuration());
    for (int g = 1; g <= 4; ++g)
        for (int c = 3 * g - 3; c < 3 * g; ++c) {
            EXPECT_NEAR(s->getChannel(c)->startTime, bounds[static_cast<size_t>(g - 1)], 1.0 / 15 + 1e-3) << c;
            EXPECT_NEAR(s->getChannel(c)->stopTime, bounds[static_cast<size_t>(g)], 1.0 / 15 + 1e-3) << c;
        }
    // Each group's frames begin once the unit has taken the command: the
    // frames the PC had already received still come first, however far a
    // busy machine's reader ran ahead of the signal, and the group's window
    // opens with them, not before: the frames between would draw its leads
    // as a flat line. What the unit sent between the command and its
    // acknowledgement is skipped.
    for (int g = 2; g <= 4; ++g) {
        const int frames = alignment.firstFrameOfGroup[static_cast<size_t>(g - 1)];
        const int opens = static_cast<int>(std::lround(s->getChannel(3 * g - 3)->startTime * 800.0));
        EXPECT_NEAR(frames, opens, 2) << "group " << g << ", " << groups.queuedAtChange[static_cast<size_t>(g - 2)]
                                      << " frames queued at its command";
    }
    }

    // The beats against the unit's R peaks, at the unit's own instants: the
    // emulator's beats, each placed on the R wave of lead I (which is upright
    // in this record) within 50 ms of it.
    auto instantOf = [&](double t) {
        const int f = static_cast<int>(std::lround(t * 800.0));
        size_t run = 0;
        while (run + 1 < alignment.firstFrameOfGroup.size() && f >= alignment.firstFrameOfGroup[run + 1])
            ++run;
        return alignment.firstInstantOfGroup[run] + (f - alignment.firstFrameOfGroup[run]);
    };
    const double duration = s->getDuration();
    // Counted from 2 s on (the detector's first beats set its thresholds),
    // up to 4.5 s before the end (beats still in the detector's pipeline when
    // the recording ends are not recorded, and the last passes, up to a second
    // each on a busy machine, reach the study but not the detector), and
    // across the group changes: the leads that go flat hand their last beat
    // over, and the new leads' beats are fused without waiting for the flat
    // ones.
    // A change has two instants in the study: where the old leads stop and
    // the new ones start (the command), and where the unit's frames of the
    // new group begin. Between the two, the frames the unit sent before it
    // took the command (a backlog, longer on a busy machine) fill the new
    // leads. Only a QRS that a change cuts in two (neither group has the
    // whole of it) is left out. From the command to 2.5 s after the new
    // frames, the new leads are still learning their thresholds: the first
    // beats may be found by one lead only, whose R may lie further from the
    // reference lead's, so there each R peak must have its beat within 150 ms
    // (the matching window of the standard detector evaluation) rather than
    // 50 ms. The unit skips frames at a change, so the old leads' last QRS
    // and the new leads' first may lie closer than the detector's 200 ms
    // refractory period, and only one of the two is kept: the old leads'
    // last 250 ms are treated like the new leads' first seconds.
    auto commandAt = [&](size_t run) {
        return static_cast<double>(s->getChannel(static_cast<int>(3 * run))->startTime);
    };
    auto framesAt = [&](size_t run) { return alignment.firstFrameOfGroup[run] / 800.0; };
    auto counted = [&](double t) {
        if (t < 2.0 || t > duration - 4.5)
            return false;
        for (size_t run = 1; run < alignment.firstFrameOfGroup.size(); ++run) {
            if (std::fabs(t - commandAt(run)) < 0.06 || std::fabs(t - framesAt(run)) < 0.06)
                return false;
        }
        return true;
    };
    auto learning = [&](double t) {
        for (size_t run = 1; run < alignment.firstFrameOfGroup.size(); ++run) {
            if (t >= std::min(commandAt(run), framesAt(run)) - 0.25 && t < framesAt(run) + 2.5)
                return true;
        }
        return false;
    };
    auto compared = [&](double t) { return counted(t) && !learning(t); };
    const long first = instantOf(0.0), last = instantOf(duration);
    const long size = static_cast<long>(record.recording.size());
    // The unit's group at each of its instants, and in each group the lead
    // with the tallest upright R, on which that group's R peaks are placed.
    auto groupAt = [&](long instant) {
        size_t run = 0;
        while (run + 1 < alignment.firstInstantOfGroup.size() && instant >= alignment.firstInstantOfGroup[run + 1])
            ++run;
        return static_cast<int>(run) + 1;
    };
    auto rise = [&](long at, int lead) {
        return record.recording.codesAt(static_cast<size_t>(at))[static_cast<size_t>(lead)] -
               record.recording.codesAt(static_cast<size_t>(at - 80))[static_cast<size_t>(lead)];
    };
    int tallest[5] = {};
    for (int g = 1; g <= 4; ++g) {
        int best = -1 << 30;
        for (int lead = 3 * g - 3; lead < 3 * g; ++lead) {
            int top = -1 << 30;
            for (long k = static_cast<long>(record.rPeaks[2]) - 40; k <= static_cast<long>(record.rPeaks[2]) + 40; ++k)
                top = std::max(top, rise(k, lead));
            if (top > best) {
                best = top;
                tallest[g] = lead;
            }
        }
    }
    // Whether an instant is in the study: a group's run ends where the next
    // begins, and the unit frames skipped at a change are not.
    auto inStudy = [&](long instant) {
        const size_t run = static_cast<size_t>(groupAt(instant) - 1);
        const long end = run + 1 < alignment.firstFrameOfGroup.size() ? alignment.firstFrameOfGroup[run + 1]
                                                                       : s->getSampleCount();
        return instant - alignment.firstInstantOfGroup[run] < end - alignment.firstFrameOfGroup[run];
    };
    std::vector<long> peaks;
    for (long loop = first / size; loop <= last / size; ++loop)
        for (std::size_t p : record.rPeaks) {
            const long at = loop * size + static_cast<long>(p);
            const int lead = tallest[groupAt(at)];
            long best = at;
            for (long k = at - 40; k <= at + 40; ++k)
                if (record.recording.codesAt(static_cast<size_t>(k))[static_cast<size_t>(lead)] >
                    record.recording.codesAt(static_cast<size_t>(best))[static_cast<size_t>(lead)])
                    best = k;
            if (best >= first && best < last && inStudy(best))
                peaks.push_back(best);
        }
    // Study time of a unit instant.
    auto timeOf = [&](long instant) {
        size_t run = 0;
        while (run + 1 < alignment.firstInstantOfGroup.size() && instant >= alignment.firstInstantOfGroup[run + 1])
            ++run;
        return (alignment.firstFrameOfGroup[run] + (instant - alignment.firstInstantOfGroup[run])) / 800.0;
    };

    TRawFileBeatList* beats = study->getBeatList();
    std::vector<TBeat> valid;
    TBeat beat;
    for (int i = 0; i < beats->getCount(); ++i)
        if (beats->getBeat(i, beat) && beat.isValid())
            valid.push_back(beat);
    // Each R peak has one beat (its fused R within 50 ms), and the beat's R
    // of that lead, refined on the 800 Hz signal, lies within 10 ms of it.
    auto pairedWith = [&](const TBeat& b, long p) {
        return std::abs(instantOf(b.getLeadValue(0, TBeat::FusedR)) - p) <= 40;
    };
    auto within = [&](const TBeat& b, long p, long instants) {
        return std::abs(instantOf(b.getLeadValue(0, TBeat::FusedR)) - p) <= instants;
    };
    int matched = 0, matchedAfterChanges = 0, missedAfterChanges = 0;
    for (long p : peaks) {
        const double t = timeOf(p);
        if (!counted(t))
            continue;
        int near = 0;
        for (const TBeat& b : valid) {
            if (!(compared(t) ? pairedWith(b, p) : within(b, p, 120)))
                continue;
            ++near;
            const int lead = tallest[groupAt(p)];
            if (compared(t) && b.hasLeadValue(lead, TBeat::RPeak)) {
                EXPECT_LE(std::abs(instantOf(b.getLeadValue(lead, TBeat::RPeak)) - p), 8)
                    << "R of lead " << lead << " at " << t << " s";
            }
        }
        if (compared(t) || near > 0) {
            EXPECT_EQ(near, 1) << "R peak at " << t << " s";
        } else {
            ++missedAfterChanges;
            std::printf("R peak at %.3f s, %.3f s from a change, found by neither group's leads\n", t,
                        t - [&] {
                            double change = 0.0;
                            for (size_t run = 1; run < alignment.firstFrameOfGroup.size(); ++run)
                                if (commandAt(run) - 0.25 <= t)
                                    change = commandAt(run);
                            return change;
                        }());
        }
        (compared(t) ? matched : matchedAfterChanges) += near;
    }
    // A change may lose one beat: the old leads' last or the new leads' first.
    EXPECT_LE(missedAfterChanges, static_cast<int>(groups.changes.size()));
    for (const TBeat& b : valid) {
        const double t = b.getLeadValue(0, TBeat::FusedR);
        if (compared(t)) {
            EXPECT_TRUE(std::any_of(peaks.begin(), peaks.end(), [&](long p) { return pairedWith(b, p); }))
                << "a beat at " << t << " s with no R peak";
        }
    }
    EXPECT_GE(matched, 12);
    std::printf("R peaks matched %d, and %d around the %zu group changes (%d missed there)\n",
                matched, matchedAfterChanges, groups.changes.size(), missedAfterChanges);

    // RR, reference RR and heart rate of the matched beats; the reference RR
    // once the last eight beats were all compared ones.
    const double meanRR = 60.0 * 800.0 * static_cast<double>(record.rPeaks.size() - 1) /
                          static_cast<double>(record.rPeaks.back() - record.rPeaks.front());
    int settled = 0;
    for (size_t i = 1; i < valid.size(); ++i) {
        const double t = valid[i].getLeadValue(0, TBeat::FusedR);
        const double previous = valid[i - 1].getLeadValue(0, TBeat::FusedR);
        if (!compared(t) || !compared(previous)) {
            settled = 0;
            continue;
        }
        ++settled;
        // The beat file keeps whole milliseconds.
        EXPECT_NEAR(valid[i].getValue(TBeat::RR), t - previous, 0.0021) << t;
        const double reference = valid[i].getValue(TBeat::ReferenceRR);
        if (settled >= 8) {
            EXPECT_NEAR(reference, 60.0 / meanRR, 0.1) << t;
        }
        // The rate is given once the detector knows it (after 5 s).
        if (valid[i].getValue(TBeat::HeartRate) > 0.0) {
            EXPECT_NEAR(valid[i].getValue(TBeat::HeartRate), 60.0 / reference, 0.5) << t;
        }
    }
    // The heart rate trend near the recording's own rate.
    const double rate = meanRR;
    auto* bpm = dynamic_cast<TTrend*>(study->getResultSet()->getResult("BPM_TREND"));
    ASSERT_GT(bpm->getCount(), 10);
    std::vector<double> rates;
    for (int i = 0; i < bpm->getCount(); ++i)
        rates.push_back(bpm->getY(i));
    std::nth_element(rates.begin(), rates.begin() + static_cast<long>(rates.size() / 2), rates.end());
    EXPECT_NEAR(rates[rates.size() / 2], rate, 4.0);

    // The first stage's end, 20 s into the recording.
    ASSERT_GE(study->getEventList()->getCount(), 1);
    TErgoEvent* event = study->getEventList()->getEvent(0);
    EXPECT_EQ(event->getDescription(), "Fin de etapa 1º Reposo");
    EXPECT_NEAR(event->getPosition(), 9.0, 1.1);
    EXPECT_DOUBLE_EQ(event->getDuration(), 7.0);

    for (const char* line : {"Entrando a TErgoManager::start ()", "Saliendo de TErgoManager::start ()",
                             "Entrando a TErgoManager::startGroup (int groupNumber)",
                             "Saliendo de TErgoManager::startGroup (int groupNumber)",
                             "Entrando a TErgoManager::reset ()", "Saliendo de TErgoManager::reset ()",
                             "Stop. Contadores coinciden."})
        EXPECT_TRUE(trace.contains(line)) << line;
}
