#pragma once
// The step at which a change removes its journal, as counted by the write
// steps: the flush after it comes once the change has landed, so its
// failure refuses nothing.
#include <string>

#include "platform/ChangeJournal.h"
#include "platform/WriteSteps.h"

class JournalRemovalStep {
public:
    JournalRemovalStep()
    {
        writeSteps::watch([this](const std::string& step) {
            if (step == std::string("unlink ") + ChangeJournal::fileName)
                removal = writeSteps::taken();
        });
    }
    ~JournalRemovalStep() { writeSteps::watch({}); }
    JournalRemovalStep(const JournalRemovalStep&) = delete;
    JournalRemovalStep& operator=(const JournalRemovalStep&) = delete;

    // The step of the removal (0: none yet since the count started again).
    int step() const { return removal; }
    // Whether a write that failed that one step and ran through is right:
    // no step it took failed, or only the flush of a change that had landed.
    bool ranThroughFailing(int failed) const { return writeSteps::taken() < failed || (removal > 0 && failed == removal + 1); }

private:
    int removal = 0;
};
