#pragma once

class TBeatClassificator;

// Told how far a classification run is. Steps: "merge" (cluster groups being
// merged), "classes" (clusters becoming classes), "labeling" (classes being
// labelled); percent lies between 0 and 100.
class IBeatClassificatorObserver {
public:
    virtual void classificationProgress(TBeatClassificator* source, const char* step,
                                        double percent) = 0;

protected:
    ~IBeatClassificatorObserver() = default;
};
