// A recording whose lead groups are chosen again and again: every stretch
// each lead recorded is there when another process opens the study, during
// the recording, after its End, and after the recorder was killed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "EngineTestSupport.h"
#include "signal/TChannel.h"
#include "study/ChildProcess.h"
#include "support/PausedWriter.h"

namespace {

constexpr int selections = 120;
constexpr int framesPerSelection = 400;  // half a second at 800 Hz

short ramp(int channel, int sample) { return static_cast<short>((sample * 7 + channel) % 900 - 450); }

// Every window of every lead, as text: "c: from-to from-to ...;".
std::string windowsText(const TSignal& signal)
{
    std::string text;
    for (int c = 0; c < signal.getChannelCount(); ++c) {
        text += std::to_string(c) + ":";
        for (const TLeadWindow& w : signal.getChannel(c)->getWindows()) {
            char pair[64];
            if (w.open())
                std::snprintf(pair, sizeof pair, " %.2f-", w.start);
            else
                std::snprintf(pair, sizeof pair, " %.2f-%.2f", w.start, w.stop);
            text += pair;
        }
        text += ";";
    }
    return text;
}

// What the leads recorded in the first `done` selections, groups 1 to 4 in
// turn, half a second each; the last one's group still records when open.
std::string expectedWindows(int done, bool open = false)
{
    std::string text;
    for (int c = 0; c < 13; ++c) {
        text += std::to_string(c) + ":";
        const int group = c / 3;
        bool any = false;
        for (int k = group; c < 12 && k < done; k += 4) {
            char pair[64];
            if (open && k == done - 1)
                std::snprintf(pair, sizeof pair, " %.2f-", 0.5 * k);
            else
                std::snprintf(pair, sizeof pair, " %.2f-%.2f", 0.5 * k, 0.5 * (k + 1));
            text += pair;
            any = true;
        }
        if (!any)
            text += " 0.00-0.00";
        text += ";";
    }
    return text;
}

// The study's windows as another process opens it.
std::string windowsReadElsewhere(const std::string& folder, int id)
{
    Child reader([&] {
        TVclErgoDatabase other(folder);
        TErgoStudy* study = other.openStudy(id);
        if (!study)
            return std::string("no study");
        const std::string text = windowsText(*study->getSignal());
        other.closeStudy(study);
        return text;
    });
    reader.start();
    return reader.answer();
}

class ManyGroupChanges : public EngineFixture {
protected:
    // Records selections first to last-1, groups 1, 2, 3, 4 in turn, half a
    // second each; the last group of all records on until the End.
    static void select(TErgoManager& engine, int first, int last)
    {
        for (int k = first; k < last; ++k) {
            const int group = 1 + k % 4;
            engine.activateGroup(group);
            feedPasses(engine, engine.getRawSignal()->getSampleCount() + framesPerSelection, ramp);
            if (k + 1 < selections)
                engine.deactivateGroup(group);
        }
    }
};

} // namespace

// A group every half second, 120 times, while for twenty of them another
// process holds the folder's write lock: the group changes go on, and a
// reader finds every stretch once the lock is free (before another change
// could write them again), after the last change and after the End.
TEST_F(ManyGroupChanges, EveryStretchOfEveryLeadIsReadByAnotherProcess)
{
    createStudy(800);
    const int id = study->getId();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    engine.start(true);
    engine.startProtocol("20261214100000");
    select(engine, 0, 40);
    {
        PausedWriter writer(db->getFolder());
        ASSERT_TRUE(writer.isHolding());
        select(engine, 40, 60);
    }
    EXPECT_EQ(windowsReadElsewhere(db->getFolder(), id), expectedWindows(60)) << "after the folder was held";
    select(engine, 60, selections);
    EXPECT_EQ(windowsReadElsewhere(db->getFolder(), id), expectedWindows(selections, true)) << "while recording";

    engine.deactivateGroup(4);
    engine.endProtocol();
    EXPECT_TRUE(engine.reset());
    db->saveStudy(study);
    db->closeStudy(study);
    study = nullptr;
    EXPECT_EQ(windowsReadElsewhere(db->getFolder(), id), expectedWindows(selections)) << "after the End";
}

// The recorder killed after its 120th group change, its study never saved:
// the study opens with every stretch each lead recorded.
TEST_F(ManyGroupChanges, AKilledRecorderLeavesEveryStretch)
{
    const std::string folder = db->getFolder();
    db.reset();
    ergoDatabase = nullptr;
    Child recorder(
        [&] {
            auto* base = new TVclErgoDatabase(folder);
            ergoDatabase = base;
            db.reset(base);
            createStudy(800);
            // The engine's threads go on reading the source and the protocol
            // after the answer, until the kill: neither may end before it.
            auto* source = new FakeSource;
            auto* protocol = new TErgoProtocol(restingProtocol());
            auto* engine = new TErgoManager(source, study, protocol, nullptr);
            engine->start(true);
            engine->startProtocol("20261214100000");
            select(*engine, 0, selections);
            return std::to_string(study->getId());
        },
        true);
    recorder.start();
    const std::string answer = recorder.answer();
    recorder.kill();
    ASSERT_EQ(answer.find("error"), std::string::npos) << answer;
    EXPECT_EQ(windowsReadElsewhere(folder, std::stoi(answer)), expectedWindows(selections, true));
    db = std::make_unique<TVclErgoDatabase>();
    ergoDatabase = db.get();
}
