#pragma once
#include <cstdint>
#include <functional>

class TBeatAverager;
class TErgoDatabase;
class TErgoStudy;

// What End leaves in a study besides its samples and beats: the averaged
// beats of the recording's last seconds and the results closed from the
// unit's heart rates. The engine closes a recording with what it held live;
// a recording cut before its End is closed from its stored samples and beats
// through the same steps, so that both studies print alike. Then the one
// processing that follows every recording, ended or cut.
namespace RecordingEnd {

// Seconds of beats the averaged beats stand for.
constexpr double averageWindow = 20.0;

// The mean of the heart rates the unit sends with the samples of a
// recording (its last channel): a sample of 0 carries no rate.
class UnitRateMean {
public:
    // Takes one sample of that channel; returns the rate it carries, 0 for
    // none.
    std::int16_t add(double sample);
    bool empty() const { return count == 0; }
    double mean() const;

private:
    double sum = 0.0;
    int count = 0;
};

// Appends the averager's averaged beats to the study's averages: one block
// for each stage ended.
void appendAverages(TErgoStudy* study, const TBeatAverager& averager);

// Closes the recording's results: the unit's mean rate stands for the
// recording where no blood pressure entry put a rate there, then the
// maxima and the maximal VO2.
void closeResults(TErgoStudy* study, const UnitRateMean& rates);

// Closes a study whose recording stopped before End: the averager and the
// unit's rates rebuilt from the stored samples and beats as the engine held
// them at End (the low-passed signal, the beats of the last averageWindow
// seconds), then the steps above. Averages already stored are kept.
void closeCutRecording(TErgoStudy* study);

// What follows a recording, whether End closed it or it was cut before:
// what End leaves and the study lacks is made (closeCutRecording), the study
// is saved, its beats classified (classify), and it is marked processed only
// then and saved again, so a kill in between leaves a study that is
// processed when it is opened. Each save goes through save (the database's
// own when empty), so a caller decides how long another program's hold on
// the folder may be waited for and how the wait is shown. The study stays
// open whatever happens: on a failure the error reaches the caller with the
// study as far as it got, and what only the study's record holds (stage
// results, blood pressures) is still there for a later save. A first save
// that fails still lets the beats be classified and the study be marked
// processed before its error reaches the caller: a later save of the study
// stores it as after End.
void processRecording(TErgoDatabase& database, TErgoStudy* study, const std::function<void(TErgoStudy*)>& classify,
                      const std::function<void(TErgoStudy*)>& save = {});

// The study closed and opened again by its id, as a stored study is opened
// for review; null when it no longer opens.
TErgoStudy* reopenStudy(TErgoDatabase& database, TErgoStudy* study);

} // namespace RecordingEnd
