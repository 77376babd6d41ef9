#pragma once

class TErgoStudy;

// Told synchronously, on the main thread, when a study's beats or classes
// were edited and when its analyses have run again. Studies hold observers
// as plain pointers and never own them.
class IErgoStudyObserver {
public:
    virtual void onStudyChanged(TErgoStudy* study) = 0;
    virtual void onAnalysesFinished(TErgoStudy* study) = 0;

protected:
    ~IErgoStudyObserver() = default;
};
