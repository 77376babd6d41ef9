#pragma once
#include "platform/TextError.h"

// The recording reached the longest the program makes (LongestRecording):
// the engine stopped it there, keeping every sample up to that point. what()
// is what the operator reads, in the program's language.
class RecordingLimitReached : public TextError {
public:
    RecordingLimitReached();
};
