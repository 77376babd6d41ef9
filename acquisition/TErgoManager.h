#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "acquisition/IErgoDriverObserver.h"
#include "acquisition/RecordingEnd.h"
#include "analysis/IOnlineQRSDetectorObserver.h"
#include "signal/TBeat.h"
#include "signal/VectorPropio.h"
#include "study/LongestRecording.h"
#include "study/TErgoProtocol.h"

class ControllerCommandQueue;
class IErgoManagerObserver;
class TBeatAverager;
class TBeatDelineator;
class TBufferedBeatList;
class TECGLowpassStreamFilter;
class TECGStreamFilter;
class TErgoController;
class TErgoStudy;
template <typename T>
class TOnlineWaveletQRSDetector;
class TSignal;
class TPolyphaseResamplerStreamFilter;
class TSource;
class TStreamFilter;
class TextError;
template <typename TIn, typename TOut>
class TIntegralDownsamplerStreamFilter;
class TVclErgoDriver;
template <typename T>
class TBufferedSignal;

// The acquisition engine of one session: turns the samples of a source into
// the raw 13-channel signal, the filtered copy of the live strips, a true
// 250 Hz copy on which the online QRS detector runs, a low-passed copy from
// which the beat averager builds per-lead average beats, and, once the
// recording has started, the study's own signal, beats, results and events.
// It drives the protocol's stages and the treadmill or cycle ergometer.
//
// Main thread only: the driver hands every event over synchronously. The
// controller's commands run on a thread of their own (a silent device would
// otherwise hold up the screen for its time-outs); a failed command comes
// back to the main thread as the operator's message.
class TErgoManager : public IErgoDriverObserver, public IOnlineQRSDetectorObserver {
public:
    static constexpr int channelCount = 13;
    static constexpr int qrsSamplingRate = 250;
    static constexpr int maxLeads = 16;

    // The ST averager of the automatic ST: the mean of the last n values
    // held, the new one included.
    class TAverager {
    public:
        explicit TAverager(int n);
        double add(double value);
        void reset();
        int getCount() const { return count; }
        double getLast() const { return last; }

    private:
        std::vector<double> values;
        int position = 0;
        int count = 0;
        double last = 0.0;
    };

    // The operator's messages (Spanish source texts).
    static const char* const unitLostText;
    static const char* const controllerLostText;

    // Leads of the 13 channels of every engine signal, in order.
    static const char* const leadNames[channelCount];

    // Neither the source, the study nor the controller is owned; the protocol
    // is copied. The controller may be null.
    TErgoManager(TSource* source, TErgoStudy* study, TErgoProtocol* protocol,
                 TErgoController* controller);
    // The caller resets the engine first.
    ~TErgoManager() override;
    TErgoManager(const TErgoManager&) = delete;
    TErgoManager& operator=(const TErgoManager&) = delete;

    void addObserver(IErgoManagerObserver* observer);

    // Acquisition control.
    void start(bool qrsProcessing);
    void startGroup(int groupNumber);
    bool reset();
    void restoreBaseline();
    bool isRestoringBaseline(int channel);
    void setChannelMasked(int channel, bool masked);
    std::atomic<std::uint8_t>* getChannelMasks() const;
    // A group's window opens and closes where the unit's frames change
    // groups: frames the source read before the unit switched carry the
    // group before, so a switch that startGroup has asked for takes effect
    // after them (a deactivation followed by the activation of the group
    // asked for).
    void activateGroup(int group);
    void deactivateGroup(int group);
    void clearChannelTimes();
    TSignal* buildDisplayChain(bool notch, bool lowpass, bool baseline);

    // What the session window reads.
    TSignal* getRawSignal() const;
    TSignal* getDisplaySignal() const;
    TSignal* getHalfRateSignal() const;
    TSignal* getQRSSignal() const;
    TBeatAverager* getAverager() const { return averager.get(); }
    const std::vector<int>& getPacemakerPulses() const { return pacemakerPulses; }
    bool isRecording() const { return recording; }
    // Sample of the raw signal at which the recording began.
    int getRecordingStart() const { return recordingStart; }
    bool isQRSProcessing() const { return qrsProcessing; }
    int getHeartRate() const { return heartRate; }
    double getSmoothedHeartRate() const { return smoothedHeartRate; }
    bool isBloodPressurePending() const { return bloodPressurePending; }
    bool isAutomaticST() const { return automaticST; }
    // Length of the study's signal, seconds.
    double getCurrentTime() const;
    double getStageElapsed() const;
    int getPhaseElapsed() const;
    int getCurrentStageIndex() const { return stageIndex; }
    TErgoProtocolStage* getCurrentStage();
    TErgoProtocolStage* getPreviousStage();
    const TErgoProtocol& getProtocol() const { return protocol; }
    // The longest recording, seconds: LongestRecording::seconds, where the
    // recording stops (onRecordingStopped with RecordingLimitReached). Tests
    // lower it so as not to record for a day.
    int getLongestRecording() const { return longestRecording; }
    void setLongestRecording(int seconds) { longestRecording = seconds; }
    // The controller commands still to be sent have been sent (or dropped).
    void waitForController();
    bool hasController() const { return controller != nullptr; }

    // Protocol.
    void startProtocol(const char* dateTime);
    void nextStage();
    void startRecovery();
    void endProtocol();
    void setControllerPaused(bool paused);
    void setBloodPressurePending(bool pending) { bloodPressurePending = pending; }
    void addBloodPressure(double systolic, double diastolic, double time);
    void addBloodPressureNow(double systolic, double diastolic);

    // Beat path steps.
    void refineBeat(TBeat& beat, TSignal* signal);
    static int findExtremum(const std::vector<double>& segment, int position, bool minimumToo);
    void measureBeat(TBeat& beat);
    static VectorPropio decimateTemplate(const VectorPropio& beatTemplate, int factor);
    double computeMets(int stageIndex);

    // IErgoDriverObserver
    void onData(TErgoDriver* driver) override;
    void onPacemakerPulse(TErgoDriver* driver, int sample) override;
    void onCommunicationLost(TErgoDriver* driver) override;
    void onError(TErgoDriver* driver, const char* text) override;

    // IOnlineQRSDetectorObserver
    void onBeat(TOnlineQRSDetector* detector, const TBeat& beat) override;

private:
    // Writes the study's lead windows while it records; what found the
    // folder busy is written again on a later data pass (leadWindowsLeft).
    void saveLeadWindows();
    // How long the frames the source and the driver hold, not yet in the
    // signal, last.
    double queuedSeconds() const;
    void endStage(int nextIndex);
    void applyStageToController();
    void dropController();
    bool isStageIdle();
    void stopController();
    // The template of an averaged beat at 250 Hz with its R position.
    VectorPropio templateAt250(const VectorPropio& average, int rPosition, int* r250) const;
    bool measureManualST(int lead, const VectorPropio& average, int r, double a, double& level,
                         double& slope, bool& hasSlope) const;
    bool measureAutomaticST(const TBeat& beat, const VectorPropio& average, int r, double a,
                            double& level, double& slope);
    void notifyMessage(const char* text);
    // The QRS copy and its detection over the raw samples that arrived, in
    // steps of at most 1/15 s as the unit delivers them in real time.
    void detectNewSamples(int rawCount);
    // Appends the raw samples from the recording start that the study's
    // signal does not hold yet, up to the longest recording.
    void appendToStudy();
    // The samples of each channel the longest recording holds at the raw
    // signal's rate.
    std::int64_t longestRecordingSamples() const;
    // Runs one of the recording's writes of the study: the one place that
    // decides what a refused write does. Whatever the study refuses (a full
    // disk, a medium removed, its folder moved or replaced, its signal file
    // replaced, a write refused as another program's) stops the recording
    // there (stopRecording) and gives false. Outside a recording what it
    // throws goes on to the caller.
    bool writeRecording(const std::function<void()>& write);
    // The recording and the acquisition stop, the controller is told to
    // stop, and the observers hear why (onRecordingStopped): a write the
    // study refused, or the longest recording reached. The study keeps
    // what was written before, closed later as a recording cut short.
    void stopRecording(const TextError& error);
    // Seconds of the raw signal at which the study's time begins.
    double recordingStartTime() const;

    // Links.
    TErgoStudy* study;
    TErgoController* controller;
    TSource* source;
    TErgoProtocol protocol;
    // Set by a deactivation while the source switches to another group: how
    // far the switch lies beyond the signal's end, for the activation after.
    double switchDelay = 0.0;
    // The study file's copy of the lead windows waits for the folder.
    bool leadWindowsLeft = false;
    int longestRecording = LongestRecording::seconds;

    // Owned processing objects.
    std::unique_ptr<TBufferedSignal<short>> rawSignal;
    std::unique_ptr<TVclErgoDriver> driver;
    std::unique_ptr<TBufferedBeatList> beatList;
    // The QRS decimator: runs of a whole factor, or a proper resampling
    // where the rate is no whole multiple of 250 Hz (one of the two is set).
    std::unique_ptr<TIntegralDownsamplerStreamFilter<short, short>> qrsDecimator;
    std::unique_ptr<TPolyphaseResamplerStreamFilter> qrsResampler;
    std::unique_ptr<TBufferedSignal<short>> qrsSignal;
    std::unique_ptr<TOnlineWaveletQRSDetector<short>> detector;
    std::unique_ptr<TECGStreamFilter> displayChain;
    std::unique_ptr<TStreamFilter> halfRateDecimator;
    std::unique_ptr<TBufferedSignal<short>> halfRateSignal;
    std::unique_ptr<TECGLowpassStreamFilter> templateLowpass;
    std::unique_ptr<TBeatAverager> averager;
    std::unique_ptr<TBeatDelineator> delineator;
    std::vector<TAverager> stLevelAveragers;
    std::vector<TAverager> stSlopeAveragers;
    std::unique_ptr<ControllerCommandQueue> controllerCommands;

    std::vector<int> pacemakerPulses;
    std::vector<IErgoManagerObserver*> observers;

    // State.
    bool qrsProcessing = false;
    bool controllerRunning = false;
    bool recording = false;
    int stageIndex = 0;
    int stageStartTime = 0;
    int phaseStartTime = 0;
    int currentPhase = -1;
    int recordingStart = 0;
    int stBeatCount = 0;
    double smoothedHeartRate = 0.0;
    double maxSystolic = 0.0;
    double maxDiastolic = 0.0;
    double stLevelMeans[maxLeads] = {};
    double stSlopeMeans[maxLeads] = {};
    bool automaticST = false;
    bool paused = false;
    // The pause stopped a running treadmill, which resuming starts again.
    bool pausedStop = false;
    bool bloodPressurePending = false;
    std::int16_t heartRate = 0;
    RecordingEnd::UnitRateMean unitRates;
    int phaseStageCounters[3] = {};
    int stOffsetIso = 0;
    int stOffsetJ = 0;
    int stOffsetST = 0;
    // Raw samples seen by the last data pass, and taken into the QRS copy.
    int lastRawCount = 0;
    int qrsInputEnd = 0;
    std::vector<double> readBuffer[channelCount];
};
