#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/SourceFrame.h"
#include "signal/TSignal.h"
#include "platform/MainThreadDispatcher.h"
#include "support/ScratchEnvironment.h"
#include "tools/ecgunit/PtyUnitEmulator.h"
#include "tools/ecgunit/UnitRecording.h"
#include "trace/Traza.h"

using namespace std::chrono_literals;

// The process's trace logger, written into a scratch folder for the whole test
// run; a test reads the lines written since it marked the log.
class TraceLog {
public:
    static TraceLog& instance()
    {
        static TraceLog log;
        return log;
    }

    // Everything written since the mark was taken.
    class Mark {
    public:
        explicit Mark(std::size_t offset) : offset_(offset) {}
        std::string text() const { return instance().all().substr(offset_); }
        bool contains(const std::string& line) const { return text().find(line) != std::string::npos; }
        int count(const std::string& line) const
        {
            const std::string all = text();
            int n = 0;
            for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1))
                ++n;
            return n;
        }

    private:
        std::size_t offset_;
    };

    Mark mark() const { return Mark(all().size()); }

    std::string all() const
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            text += ScratchEnvironment::readFile(entry.path());
        return text;
    }

private:
    TraceLog()
    {
        folder_ = scratch_.root() / "Traza";
        std::filesystem::create_directories(folder_);
        Traza* traza = Traza::getInstance();
        traza->setPath(folder_.string());
        traza->setPrefix("TrazaAplicacion");
        const char* modules[] = {"GUI", "ADQ", nullptr};
        traza->configure("Software\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion", modules);
    }

    ScratchEnvironment scratch_;
    std::filesystem::path folder_;
};

// A recording of 2000 instants whose every value tells where it came from:
// lead l of instant i holds the code 1 + (37 * i + 101 * l) % 2000, never
// 2048, so a decoded sample is never 0; the heart rate of instant i is
// 60 + i % 100.
constexpr int kMarkedInstants = 2000;

inline UnitRecording markedRecording()
{
    const int instants = kMarkedInstants;
    std::vector<UnitRecording::Codes> codes(static_cast<std::size_t>(instants));
    std::vector<int> bpm(static_cast<std::size_t>(instants));
    for (int i = 0; i < instants; ++i) {
        for (int lead = 0; lead < 12; ++lead)
            codes[static_cast<std::size_t>(i)][static_cast<std::size_t>(lead)] = 1 + (37 * i + 101 * lead) % 2000;
        bpm[static_cast<std::size_t>(i)] = 60 + i % 100;
    }
    return UnitRecording(codes, bpm);
}

// The instant of the marked recording that a decoded frame of group g holds.
inline int markedInstant(const sourceframe::Slots& slots, int group)
{
    const int slot = sourceframe::firstSlotOfGroup(group);
    const int code = slots[static_cast<std::size_t>(slot)] + 2048;
    // 973 is the inverse of 37 modulo 2000.
    const long residue = ((code - 1 - 101L * slot) % 2000 + 2000) % 2000;
    return static_cast<int>(residue * 973 % 2000);
}

// The output frame the serial source must make of instant i of a recording
// played in group g.
inline sourceframe::Slots expectedFrame(const UnitRecording& recording, std::size_t instant, int group)
{
    sourceframe::Slots slots{};
    const int first = sourceframe::firstSlotOfGroup(group);
    for (int k = 0; k < 3; ++k)
        slots[static_cast<std::size_t>(first + k)] = static_cast<std::int16_t>(
            recording.codesAt(instant)[static_cast<std::size_t>(first + k)] - 2048);
    slots[sourceframe::kExtraSlot] = static_cast<std::int16_t>(recording.heartRateAt(instant));
    return slots;
}

// The emulated unit on a pseudo-terminal, served on a thread of its own.
inline std::unique_ptr<PtyUnitEmulator> startEmulator(UnitRecording recording, bool fast = true,
                                                      UnitMisbehaviour misbehaviour = {})
{
    PtyUnitEmulator::Options options;
    options.asFastAsRead = fast;
    options.misbehaviour = misbehaviour;
    auto unit = std::make_unique<PtyUnitEmulator>(std::move(recording), options);
    unit->start();
    return unit;
}

// Waits for a condition on the main thread, running the hand-overs of workers
// meanwhile.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30000ms)
{
    auto& dispatcher = MainThreadDispatcher::instance();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (dispatcher.pumpUntil(done, 5ms))
            return true;
    }
    return done();
}

inline sourceframe::Slots signalFrame(TSignal& signal, int index)
{
    sourceframe::Slots slots{};
    for (int c = 0; c < sourceframe::kSlots; ++c)
        slots[static_cast<std::size_t>(c)] = static_cast<std::int16_t>(signal.getSample(c, index));
    return slots;
}

// The frames of the signal laid against the unit's frames: within a group
// every frame must be the recording's next instant; a new group may start
// later than the last instant of the previous one, by the frames the unit sent
// before the PC found that group's acknowledgement.
struct Alignment {
    std::vector<long> firstInstantOfGroup;  // instant of the first frame of each group run
    std::vector<int> firstFrameOfGroup;     // signal frame where each group run begins
    long lastInstant = -1;
    long skipped = 0;                      // unit frames not in the signal
    std::string fault;
};

inline Alignment align(TSignal& signal, const UnitRecording& recording, long maxSkip)
{
    Alignment result;
    int group = 0;
    long instant = -1;
    for (int i = 0; i < signal.getSampleCount(); ++i) {
        const auto frame = signalFrame(signal, i);
        if (group > 0 && frame == expectedFrame(recording, static_cast<std::size_t>(instant + 1), group)) {
            ++instant;
            continue;
        }
        // Only the start of the next group may break the run.
        if (group == 4) {
            result.fault = "frame " + std::to_string(i) + " is not the next instant";
            return result;
        }
        ++group;
        // The recording has stretches that repeat a frame, so the start of
        // the run is the instant from which the next frames follow too.
        long found = -1;
        const int run = std::min(64, signal.getSampleCount() - i);
        for (long next = instant + 1; next <= instant + 1 + maxSkip && found < 0; ++next) {
            bool fits = true;
            for (int k = 0; k < run && fits; ++k)
                fits = signalFrame(signal, i + k)
                       == expectedFrame(recording, static_cast<std::size_t>(next + k), group);
            if (fits)
                found = next;
        }
        if (found < 0) {
            result.fault = "frame " + std::to_string(i) + " fits neither its group nor the next";
            return result;
        }
        result.skipped += found - instant - 1;
        result.firstInstantOfGroup.push_back(found);
        result.firstFrameOfGroup.push_back(i);
        instant = found;
    }
    result.lastInstant = instant;
    return result;
}
