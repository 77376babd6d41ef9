/*
 * Passes each beat to every added analysis, in the order the analyses were added. Online, start
 * subscribes to the detector so that its onBeat calls reach processBeat, and finish unsubscribes.
 * Offline, analyze walks the beat list itself with no detector and reports start, progress and end
 * to the observers.
 */
#include "analysis/TErgoAnalyzer.h"

#include "analysis/IErgoAnalyzerObserver.h"
#include "analysis/TBeatClassification.h"
#include "analysis/TErgoAnalysis.h"
#include "analysis/TOnlineQRSDetector.h"
#include "signal/TBeat.h"
#include "signal/TBeatList.h"

void TErgoAnalyzer::onBeat(TOnlineQRSDetector*, const TBeat& beat)
{
    processBeat(beat);
}

void TErgoAnalyzer::addAnalysis(TErgoAnalysis* analysis)
{
    analyses.push_back(analysis);
}

void TErgoAnalyzer::addObserver(IErgoAnalyzerObserver* observer)
{
    observers.push_back(observer);
}

void TErgoAnalyzer::start(TBeatClassification* classification, TOnlineQRSDetector* newDetector)
{
    detector = newDetector;
    if (detector != nullptr)
        detector->addObserver(this);
    for (TErgoAnalysis* analysis : analyses)
        analysis->start(classification);
}

void TErgoAnalyzer::processBeat(const TBeat& beat)
{
    for (TErgoAnalysis* analysis : analyses)
        analysis->processBeat(beat);
}

void TErgoAnalyzer::finish()
{
    // Forgetting the detector keeps a second finish from touching a detector
    // that may be gone by then.
    if (detector != nullptr) {
        detector->removeObserver(this);
        detector = nullptr;
    }
    for (TErgoAnalysis* analysis : analyses)
        analysis->finish();
}

void TErgoAnalyzer::analyze(TBeatClassification* classification)
{
    // The total is counted before the walk, so observers know it before any progress call.
    const int total = classification->countBeats("");
    start(classification, nullptr);
    for (IErgoAnalyzerObserver* observer : observers)
        observer->analysisStarted(total);

    TBeatList* beats = classification->getBeatList();
    int processed = 0;
    TBeat beat;
    // Without a beat list the loop never runs, but finish and analysisFinished still follow.
    bool read = beats != nullptr && beats->getFirstBeat(beat);
    while (read) {
        if (beat.isValid()) {
            processBeat(beat);
            ++processed;
            // Only valid beats count: with 2500 of them, observers hear 1000 and 2000, and get no
            // call for the remainder.
            if (processed % progressInterval == 0) {
                for (IErgoAnalyzerObserver* observer : observers)
                    observer->analysisProgress(processed);
            }
        }
        // Invalid beats are skipped but still advance the walk through their index.
        read = beats->getNextBeat(beat.getIndex(), beat);
    }

    finish();
    for (IErgoAnalyzerObserver* observer : observers)
        observer->analysisFinished();
}
