#pragma once
#include <map>
#include <string>
#include <vector>

class TBeat;
class TBeatClassification;
class TEventList;
class TResult;

// Base of the rhythm analyses. An analysis is started with the classification
// of the beats it will see, takes the valid beats one by one in time order and
// is finished at the end of the stream; its named results stay filled until the
// next start.
class TErgoAnalysis {
public:
    TErgoAnalysis(const TErgoAnalysis&) = delete;
    TErgoAnalysis& operator=(const TErgoAnalysis&) = delete;
    virtual ~TErgoAnalysis();

    // Keeps the classification, then brings the results back to empty.
    void start(TBeatClassification* classification);

    virtual void reset() = 0;
    virtual void processBeat(const TBeat& beat) = 0;
    virtual void finish() = 0;

    // The result registered under the key, or null.
    TResult* getResult(const std::string& key) const;
    // Every key, in ascending byte order.
    std::vector<std::string> getResultKeys() const;

protected:
    TErgoAnalysis() = default;

    // The concrete analysis owns the result; the map only names it.
    void registerResult(const std::string& key, TResult* result);
    void unregisterResults() { results.clear(); }

    // Appends an event carrying the list's caption, as every analysis does.
    static void appendEvent(TEventList& list, double start, double duration, double value);

    TBeatClassification* classification = nullptr;

private:
    std::map<std::string, TResult*> results;
};
