/*
 * Holds an open study's state and keeps beat edits consistent. markFalseBeat, recoverBeat and
 * reclassifyBeat change a beat's inclusion or class in the beat list and the classification, then
 * recompute the RR of the affected beats. Each of them then clears analysesCurrent and tells the
 * observers. runAnalyses hands the registered analyses to an analyzer and sets the flag again.
 * Observers are plain pointers, told in the order they were added.
 */
#include "study/TErgoStudy.h"

#include <algorithm>

#include "analysis/TBeatClass.h"
#include "analysis/TErgoAnalyzer.h"
#include "platform/TextError.h"
#include "signal/TBeat.h"
#include "study/IErgoStudyObserver.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoResultSet.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"

TErgoStudy::TErgoStudy() : resultSet(new TErgoResultSet()), protocol(new TErgoProtocol())
{
}

TErgoStudy::~TErgoStudy()
{
    // Only these two were allocated by the constructor; the other pointers are left alone.
    delete protocol;
    delete resultSet;
}

std::string TErgoStudy::getProperty(const std::string& key)
{
    return properties[key];
}

void TErgoStudy::setProperty(const std::string& key, const std::string& value)
{
    properties[key] = value;
}

void TErgoStudy::removeProperty(const std::string& key)
{
    properties.erase(key);
}

void TErgoStudy::registerAnalysis(const std::string& name, TErgoAnalysis* analysis)
{
    if (!analyses.emplace(name, analysis).second)
        throw TextError("Ya existe un análisis registrado con el mismo nombre");
}

TErgoAnalysis* TErgoStudy::getAnalysis(const std::string& name) const
{
    auto it = analyses.find(name);
    return it == analyses.end() ? nullptr : it->second;
}

void TErgoStudy::addObserver(IErgoStudyObserver* observer)
{
    observers.push_back(observer);
}

void TErgoStudy::removeObserver(IErgoStudyObserver* observer)
{
    // std::erase removes every copy of the pointer, so an observer added twice is gone after one
    // call.
    std::erase(observers, observer);
}

void TErgoStudy::notifyChanged()
{
    // By index: an observer may add another while it is told.
    for (std::size_t i = 0; i < observers.size(); ++i)
        observers[i]->onStudyChanged(this);
}

void TErgoStudy::notifyAnalysed()
{
    for (std::size_t i = 0; i < observers.size(); ++i)
        observers[i]->onAnalysesFinished(this);
}

void TErgoStudy::notifyDataChanged()
{
    for (std::size_t i = 0; i < observers.size(); ++i)
        observers[i]->onStudyDataChanged(this);
}

// ---- analyses ----

void TErgoStudy::runAnalyses(IErgoAnalyzerObserver* observer)
{
    TErgoAnalyzer analyzer;
    // The map's order: ascending byte order of the names.
    for (const auto& [name, analysis] : analyses)
        analyzer.addAnalysis(analysis);
    if (observer)
        analyzer.addObserver(observer);
    // If analyze throws, analysesCurrent is not set and no observer is told.
    analyzer.analyze(beatClassification);
    analysesCurrent = true;
    notifyAnalysed();
}

// ---- beat editing ----

void TErgoStudy::recomputeRR(TBeat& beat)
{
    TBeat previous;
    bool found = beatList->getPreviousBeat(beat.getIndex(), previous);
    // Walks back over beats that are not valid, so an excluded beat never serves as the previous
    // beat.
    while (found && !previous.isValid())
        found = beatList->getPreviousBeat(previous.getIndex(), previous);

    // RR stays 0 when there is no valid earlier beat or no lead gives a positive difference.
    long double rr = 0.0L;
    if (found) {
        // With no signal attached, no lead is measured and RR becomes 0.
        const int leads = signal ? signal->getChannelCount() : 0;
        for (int lead = 0; lead < leads; ++lead) {
            // The R peaks when both beats have one in this lead, else the
            // fused R times.
            const int point = beat.hasLeadValue(lead, TBeat::RPeak) && previous.hasLeadValue(lead, TBeat::RPeak)
                ? TBeat::RPeak
                : TBeat::FusedR;
            const long double d = static_cast<long double>(beat.getLeadValue(lead, point)) -
                                  previous.getLeadValue(lead, point);
            // Keeps the smallest positive difference over all leads; differences of 250, 248 and
            // -3, for example, give 248.
            if (d > 0.0L && (rr == 0.0L || d < rr))
                rr = d;
        }
    }
    beat.setValue(TBeat::RR, static_cast<double>(rr));
}

bool TErgoStudy::findNextValidBeat(int index, TBeat& out)
{
    bool found = beatList->getNextBeat(index, out);
    while (found && !out.isValid())
        found = beatList->getNextBeat(out.getIndex(), out);
    return found;
}

void TErgoStudy::updateNextValidBeat(int index)
{
    TBeat next;
    if (!findNextValidBeat(index, next))
        return;
    // The next valid beat measures its RR from the nearest valid beat before it, which an
    // exclusion or a recovery has just changed.
    recomputeRR(next);
    beatList->updateBeat(next);
    // Only numbered classes (code above 0) have their RR sums refreshed here.
    if (next.getClassCode() > 0)
        if (TBeatClass* c = beatClassification->getClass(next.getClassCode()))
            c->updateRRSums();
}

void TErgoStudy::removeFromClass(const TBeat& beat)
{
    // Code 0 is the default class and positive codes are numbered classes; a negative code leaves
    // every class untouched.
    if (beat.getClassCode() == 0) {
        beatClassification->getDefaultClass()->removeBeat(beat.getIndex());
    } else if (beat.getClassCode() > 0) {
        TBeatClass* c = beatClassification->getClass(beat.getClassCode());
        if (!c)
            return;
        c->removeBeat(beat.getIndex());
        if (c->getBeatCount() == 0)
            beatClassification->deleteClass(c->getId());
    }
}

bool TErgoStudy::excludeBeat(TBeat& beat)
{
    // An invalid or negatively coded beat counts as excluded already; returning false keeps
    // markFalseBeat from marking the analyses stale or notifying.
    if (!beat.isValid() || beat.getClassCode() < 0)
        return false;
    // The beat is excluded in the list first, so the next valid beat's recomputed RR skips it and
    // is measured from the valid beat before it.
    beatList->excludeBeat(beat.getIndex());
    updateNextValidBeat(beat.getIndex());
    removeFromClass(beat);
    beatClassification->getExcludedClass()->addBeat(beat.getIndex());
    return true;
}

void TErgoStudy::markFalseBeat(int index)
{
    TBeat beat;
    if (!beatList->getBeat(index, beat) || !excludeBeat(beat))
        return;
    analysesCurrent = false;
    notifyChanged();
}

void TErgoStudy::recoverBeat(int index)
{
    TBeat beat;
    // Only a beat that is invalid or has a negative class code is recovered; a beat that is
    // already included is left as it is.
    if (!beatList->getBeat(index, beat) || (beat.isValid() && beat.getClassCode() >= 0))
        return;
    beatList->includeBeat(index);
    // The beat is re-read after includeBeat, so the copy holds the list's included state before
    // its RR is measured.
    beatList->getBeat(index, beat);
    recomputeRR(beat);
    beatList->updateBeat(beat);
    // The next valid beat now takes its RR from the recovered beat.
    updateNextValidBeat(index);
    beatClassification->getExcludedClass()->removeBeat(index);
    // A recovered beat always joins the default class, whatever class it had before it was
    // excluded.
    beatClassification->getDefaultClass()->addBeat(index);
    analysesCurrent = false;
    notifyChanged();
}

void TErgoStudy::reclassifyBeat(int index, const char* label)
{
    TBeat beat;
    if (!beatList->getBeat(index, beat) || !beat.isValid() || beat.getClassCode() < 0)
        return;
    // The new class is labelled before the beat leaves its old one, so a
    // label the classification refuses leaves everything as it was.
    TBeatClass* created = beatClassification->createNewClass();
    const int id = created->getId();
    try {
        beatClassification->labelClass(id, label);
    } catch (...) {
        beatClassification->deleteClass(id);
        throw;
    }
    // The new class has a fresh id, so deleting the beat's old class when it empties leaves
    // created valid.
    removeFromClass(beat);
    created->addBeat(index);
    analysesCurrent = false;
    notifyChanged();
}

void TErgoStudy::reclassifyGroup(int classId, const char* label)
{
    // A label the classification refuses throws here, before the analyses are marked stale or any
    // observer is told.
    beatClassification->labelClass(classId, label);
    analysesCurrent = false;
    notifyChanged();
}
