#pragma once
#include <vector>

#include "analysis/IOnlineQRSDetectorObserver.h"

class IErgoAnalyzerObserver;
class TBeat;
class TBeatClassification;
class TErgoAnalysis;
class TOnlineQRSDetector;

// Runs a list of rhythm analyses over a stream of beats: offline over the
// beat list of a classification, or online as an observer of a QRS detector.
// Analyses, observers and detector belong to others.
class TErgoAnalyzer : public IOnlineQRSDetectorObserver {
public:
    static constexpr int progressInterval = 1000;

    TErgoAnalyzer() = default;
    TErgoAnalyzer(const TErgoAnalyzer&) = delete;
    TErgoAnalyzer& operator=(const TErgoAnalyzer&) = delete;
    virtual ~TErgoAnalyzer() = default;

    void onBeat(TOnlineQRSDetector* detector, const TBeat& beat) override;

    // The same analysis added twice runs twice.
    void addAnalysis(TErgoAnalysis* analysis);
    void addObserver(IErgoAnalyzerObserver* observer);

    // Attaches to the detector when one is given, then starts every analysis.
    void start(TBeatClassification* classification, TOnlineQRSDetector* detector);
    void processBeat(const TBeat& beat);
    // Detaches from the detector, then finishes every analysis.
    void finish();

    // The offline run over the valid beats of the classification's beat list.
    void analyze(TBeatClassification* classification);

private:
    TOnlineQRSDetector* detector = nullptr;
    std::vector<TErgoAnalysis*> analyses;
    std::vector<IErgoAnalyzerObserver*> observers;
};
