#pragma once

class TBeat;
class TOnlineQRSDetector;

// Told of every beat the online detector emits, in index order, inside the
// detector's pass. The detector never deletes an observer.
class IOnlineQRSDetectorObserver {
public:
    virtual void onBeat(TOnlineQRSDetector* detector, const TBeat& beat) = 0;

protected:
    ~IOnlineQRSDetectorObserver() = default;
};
