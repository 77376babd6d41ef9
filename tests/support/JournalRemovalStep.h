#pragma once
// The steps at which a change ends, as counted by the write steps: the
// first removal of a name that kept a content for it, from which the change
// is known to have landed (a failure after it leaves the rest of its end to
// the next settling), and the removal of its journal, whose flush comes
// once the change has landed, so its failure refuses nothing.
#include <string>

#include "platform/ChangeJournal.h"
#include "support/ChangeSteps.h"
#include "platform/WriteSteps.h"

class JournalRemovalStep {
public:
    JournalRemovalStep()
    {
        writeSteps::watch([this](const std::string& step) {
            const std::string removed = step.starts_with("unlink ") ? step.substr(7) : std::string();
            if (removed == ChangeJournal::fileName)
                removal = writeSteps::taken();
            else if (ending_ == 0 && changeSteps::removesAKeptName(step))
                ending_ = writeSteps::taken();
        });
    }
    ~JournalRemovalStep() { writeSteps::watch({}); }
    JournalRemovalStep(const JournalRemovalStep&) = delete;
    JournalRemovalStep& operator=(const JournalRemovalStep&) = delete;

    // The step of the removal (0: none yet since the count started again).
    int step() const { return removal; }
    // The step of the first removal of a name that kept a content (0: none
    // yet).
    int ending() const { return ending_; }
    // Whether a write that failed that one step and ran through is right:
    // no step it took failed, or only a step of the end of a change that had
    // landed: one after its first kept name went, or the flush after its
    // journal went.
    bool ranThroughFailing(int failed) const
    {
        return writeSteps::taken() < failed || (ending_ > 0 && failed > ending_) ||
               (removal > 0 && failed == removal + 1);
    }
    // Whether that failed step left the end of the change to the next
    // settling: the journal, and maybe names that kept contents, stay.
    bool endLeftFailing(int failed) const { return ending_ > 0 && failed > ending_ && (removal == 0 || failed <= removal); }

private:
    int removal = 0;
    int ending_ = 0;
};
