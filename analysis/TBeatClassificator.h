#pragma once

#include <vector>

#include "analysis/IOnlineQRSDetectorObserver.h"

class IBeatClassificatorObserver;
class TBeat;
class TBeatClass;
class TBeatClassification;
class TBeatList;
class TOnlineQRSDetector;
class TSignal;

// One classification run of a study's beats into the classes of a
// classification: beats come from an online QRS detector or from a whole beat
// list; valid beats go to the strategy of the derived class, invalid ones to
// the excluded class. At the end the classification is saved and its classes
// are labelled automatically.
class TBeatClassificator : public IOnlineQRSDetectorObserver {
public:
    TBeatClassificator();
    TBeatClassificator(const TBeatClassificator&) = delete;
    TBeatClassificator& operator=(const TBeatClassificator&) = delete;

    void onBeat(TOnlineQRSDetector* detector, const TBeat& beat) override;
    virtual void classifyBeat(const TBeat& beat, bool cluster) = 0;
    virtual ~TBeatClassificator();
    virtual void start(TBeatList* beatList, TSignal* signal, TOnlineQRSDetector* detector);
    virtual void finish();

    void setClassification(TBeatClassification* classification);
    void classifyAll(bool cluster);
    void addObserver(IBeatClassificatorObserver* observer);
    void notifyProgress(const char* step, double percent);

    void labelClasses();
    int classifySingleBeat(const TBeat& beat);
    static int compareClassSizes(const TBeatClass* a, const TBeatClass* b);

protected:
    TBeatList* beatList = nullptr;
    TSignal* signal = nullptr;
    TBeatClassification* classification = nullptr;
    TOnlineQRSDetector* detector = nullptr;
    std::vector<IBeatClassificatorObserver*> observers;

private:
    void exclude(const TBeat& beat);
    int leadCount() const;
};
