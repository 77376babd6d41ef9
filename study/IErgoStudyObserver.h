#pragma once

class TErgoStudy;

// Told synchronously, on the main thread, when a study's beats or classes
// were edited, when its analyses have run again, and when its own data
// (dates, patient) was taken as stored: saved, or its patient read again
// from the database. Studies hold observers as plain pointers and never
// own them.
class IErgoStudyObserver {
public:
    virtual void onStudyChanged(TErgoStudy* study) = 0;
    virtual void onAnalysesFinished(TErgoStudy* study) = 0;
    virtual void onStudyDataChanged(TErgoStudy*) {}

protected:
    ~IErgoStudyObserver() = default;
};
