#pragma once

class TBeat;
class TextError;

// Told by an acquisition engine, on the main thread, what happened. Every
// operation does nothing unless overridden.
class IErgoManagerObserver {
public:
    virtual ~IErgoManagerObserver() = default;
    // A block of samples was processed.
    virtual void onData() {}
    // A valid beat was detected; while recording, the beat as stored in the
    // study (times from the recording start). Valid for the call only.
    virtual void onBeat(TBeat* beat) { (void)beat; }
    // The recording and its protocol started.
    virtual void onProtocolStart() {}
    // A stage ended and the next one began.
    virtual void onStageChange() {}
    virtual void onProtocolEnd() {}
    // A message for the operator.
    virtual void onMessage(const char* text) { (void)text; }
    // The study refused a write (a full disk, a medium removed, its folder
    // moved or replaced, its signal file replaced), or the recording reached
    // the longest the program makes (RecordingLimitReached): the recording
    // stopped there and the acquisition with it. What was written before is
    // the study's, as after a recording cut short, where the study can still
    // keep it; the error says why (a StorageError names the file).
    virtual void onRecordingStopped(const TextError& error) { (void)error; }
};
