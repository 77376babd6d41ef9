/*
 * Runs a live exercise-test session. The driver fills a ring-buffered raw signal, and each data
 * pass (onData) resamples it into the 250 Hz QRS signal, drives the QRS detector, and advances the
 * display chain, the template low-pass and the half-rate copy; while recording, it also appends
 * new raw samples to the study. Detected beats return through onBeat, where they are refined on
 * the raw signal, averaged, stored and measured for per-lead ST level and slope. startProtocol,
 * nextStage, startRecovery, endStage and endProtocol mark stage boundaries, fill the per-stage
 * results and events, and post device commands to a queue. A TextError thrown by a study write
 * during a recording stops the recording instead of propagating.
 */
#include "acquisition/TErgoManager.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include <libintl.h>

#include "acquisition/ControllerCommandQueue.h"
#include "acquisition/IErgoManagerObserver.h"
#include "acquisition/RecordingEnd.h"
#include "acquisition/RecordingLimitReached.h"
#include "acquisition/TSource.h"
#include "acquisition/TVclErgoDriver.h"
#include "analysis/TBeatDelineator.h"
#include "analysis/TBufferedBeatList.h"
#include "analysis/TOnlineWaveletQRSDetector.h"
#include "analysis/TTrend.h"
#include "analysis/TValue.h"
#include "analysis/TValueArray.h"
#include "controllers/TErgoController.h"
#include "platform/CNumber.h"
#include "platform/TextError.h"
#include "signal/SampleConversion.h"
#include "signal/TAntialiasDownsamplerStreamFilter.h"
#include "signal/TBeatAverager.h"
#include "signal/TBufferedSignal.h"
#include "signal/TChannel.h"
#include "signal/TECGLowpassStreamFilter.h"
#include "signal/TECGStreamFilter.h"
#include "signal/TIntegralDownsamplerStreamFilter.h"
#include "signal/TPolyphaseResamplerStreamFilter.h"
#include "study/ConfigurationKeys.h"
#include "study/DatabaseSettings.h"
#include "study/PatientMeasures.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"
#include "study/TErgoResultSet.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "trace/Traza.h"

namespace {

constexpr int traceModule = 2;
constexpr int blockSize = 4096;
// The raw signal's ring keeps only this many newest samples per channel, so reads of older samples
// are bounded by it.
constexpr int ringSize = 81920;
constexpr int beatCapacity = 10000;
// Each lead's automatic ST level and slope is the mean of the last three beats' values.
constexpr int stAveragerLength = 3;


// The half-rate anti-alias kernel: taps 1 to 15, the rest mirror 14 down to 1.
const double halfRateTaps[15] = {
    -0.0003033196544, -0.0004788673392, 0.001282413459, 0.003400974052, -0.000388416262,
    -0.009470596259,  -0.008094626324,  0.01350861638,  0.02918479574,  -0.001386860999,
    -0.06050318579,   -0.05336992142,   0.08986614325,  0.2977889811,   0.3979277402};

// The beat refinement kernel: taps 1 to 16, the rest mirror them.
const double refinementTaps[16] = {0.0044187, 0.0050091, 0.0066567, 0.0093325, 0.0129581, 0.0174084,
                                   0.0225163, 0.0280805, 0.0338744, 0.0396563, 0.0451811, 0.0502114,
                                   0.0545289, 0.0579451, 0.0603098, 0.0615189};

// Builds the 29-tap symmetric kernel: index i and 28 − i get the same tap, and when i is 14 both
// writes hit the centre.
VectorPropio halfRateKernel()
{
    VectorPropio k(29);
    for (int i = 0; i < 15; ++i) {
        *k.at(i) = halfRateTaps[i];
        *k.at(28 - i) = halfRateTaps[i];
    }
    return k;
}

Traza& trace()
{
    // A process-wide trace singleton; every trace line here is tagged with traceModule.
    return *Traza::getInstance();
}

// A setting through the program's database when there is one, else straight
// from the settings store (a tool or test without a database).
std::string configString(const char* key)
{
    if (ergoDatabase)
        return ConfigurationKeys::readString(*ergoDatabase, key);
    return DatabaseSettings().getString(key);
}

// Returns null when there is no study, when the result set has no such name, or when the result is
// not of type T, so every caller checks the pointer.
template <typename T>
T* resultOf(TErgoStudy* study, const std::string& name)
{
    return study ? dynamic_cast<T*>(study->getResultSet()->getResult(name)) : nullptr;
}

std::string leadResultName(const char* pattern, int lead)
{
    // For example, "STLEVEL_TREND(%i)" with lead 3 gives "STLEVEL_TREND(3)"; snprintf cuts a name
    // longer than 63 characters.
    char name[64];
    std::snprintf(name, sizeof name, pattern, lead);
    return name;
}

// A translated text with its "%i" replaced by the number; the catalogue's text
// is never used as a format.
std::string withNumber(const char* text, int number)
{
    std::string s = dgettext("default", text);
    // Only the first "%i" is replaced: "Fin de etapa %iº " with 2 gives "Fin de etapa 2º ".
    const auto at = s.find("%i");
    if (at != std::string::npos)
        s.replace(at, 2, std::to_string(number));
    return s;
}

// Phase 0 and 1 have their own word and every other value falls to the recovery word; the returned
// text is a catalogue key that callers pass through dgettext.
const char* phaseWord(int phase)
{
    switch (phase) {
    case 0:
        return "Reposo";
    case 1:
        return "Esfuerzo";
    default:
        return "Recuperación";
    }
}

// Gives a newly built buffered signal the study's lead windows, up to the smaller channel count;
// nothing happens when either signal is null.
void copyChannelTimes(TSignal* from, TSignal* to)
{
    if (!from || !to)
        return;
    const int n = std::min(from->getChannelCount(), to->getChannelCount());
    for (int c = 0; c < n; ++c)
        to->getChannel(c)->copyWindowsFrom(*from->getChannel(c));
}

void nameChannels(TSignal* signal)
{
    // Names at most channelCount channels, taking leadNames in channel order.
    for (int c = 0; c < std::min(signal->getChannelCount(), TErgoManager::channelCount); ++c)
        signal->getChannel(c)->setName(TErgoManager::leadNames[c]);
}

} // namespace

// Both messages are catalogue keys, translated by dgettext each time they are sent.
const char* const TErgoManager::unitLostText =
    "Error de comunicación con el dispositivo adquisidor de ECG. La prueba debe ser finalizada.";
const char* const TErgoManager::controllerLostText =
    "Error de comunicación con el ergómetro/cinta. Deberá accionarlo en forma manual por el resto "
    "de la sesión.";

const char* const TErgoManager::leadNames[channelCount] = {"I",  "II", "III", "aVR", "aVL", "aVF", "V1",
                                                           "V2", "V3", "V4",  "V5",  "V6",  "CM5"};

// ---------------------------------------------------------------------------
// TAverager

TErgoManager::TAverager::TAverager(int n) : values(static_cast<size_t>(std::max(n, 1)), 0.0) {}

// Writes into a ring of n slots and returns the mean of the slots filled so far. While it is
// filling, position equals count, so slots 0 to count − 1 are exactly the ones written; once full,
// every slot counts. With n = 3: add 2 gives 2, add 4 gives 3, add 6 gives 4, and add 8 overwrites
// slot 0 to give (8 + 4 + 6) / 3 = 6.
double TErgoManager::TAverager::add(double value)
{
    values[static_cast<size_t>(position)] = value;
    position = (position + 1) % static_cast<int>(values.size());
    count = std::min(count + 1, static_cast<int>(values.size()));
    long double sum = 0.0L;
    for (int i = 0; i < count; ++i)
        sum += values[static_cast<size_t>(i)];
    last = static_cast<double>(sum / count);
    return last;
}

void TErgoManager::TAverager::reset()
{
    std::fill(values.begin(), values.end(), 0.0);
    position = 0;
    count = 0;
    last = 0.0;
}

// ---------------------------------------------------------------------------
// Construction

TErgoManager::TErgoManager(TSource* source, TErgoStudy* study, TErgoProtocol* protocol,
                           TErgoController* controller)
    : study(study), controller(controller), source(source)
{
    trace().print(traceModule, "Entrando a TErgoManager->TErgoManager ()");
    // The manager keeps its own copy of the protocol for stage timing and device parameters; the
    // study's protocol only receives the stages as they end.
    if (protocol)
        this->protocol = *protocol;
    qrsProcessing = false;
    recording = false;
    paused = false;
    recordingStart = 0;

    const int rate = source->getSampleRate();
    const int resolution = source->getResolution();
    const double minValue = source->getMinValue();
    const double maxValue = source->getMaxValue();
    // A manager can run without a study (before a recording or in a tool); every study access
    // below checks for it.
    TSignal* studySignal = study ? study->getSignal() : nullptr;

    // The raw signal runs at the source's own rate, in 4096-sample blocks, and keeps the newest
    // 81920 samples per channel.
    rawSignal = std::make_unique<TBufferedSignal<short>>(blockSize, ringSize, channelCount, rate);
    rawSignal->setResolution(resolution);
    rawSignal->setAmplitudeRange(minValue, maxValue);
    nameChannels(rawSignal.get());
    copyChannelTimes(studySignal, rawSignal.get());

    // The driver writes into rawSignal and reports to this manager, which receives onData,
    // onPacemakerPulse, onCommunicationLost and onError.
    driver = std::make_unique<TVclErgoDriver>(source, rawSignal.get());
    driver->addObserver(this);

    qrsSignal = std::make_unique<TBufferedSignal<short>>(blockSize, ringSize, channelCount, qrsSamplingRate);
    qrsSignal->setResolution(resolution);
    qrsSignal->setAmplitudeRange(minValue, maxValue);
    nameChannels(qrsSignal.get());
    copyChannelTimes(studySignal, qrsSignal.get());

    // A true 250 Hz copy: the mean of runs of a whole factor where the rate
    // allows (1000 Hz), otherwise a proper anti-aliased resampling (800 Hz);
    // runs of 800 / 250 = 3 samples would make 266.7 Hz labelled 250.
    if (rate % qrsSamplingRate == 0 && rate >= qrsSamplingRate) {
        // For example, 1000 Hz gives runs of 4; the filter reads the raw signal from sample 0.
        qrsDecimator = std::make_unique<TIntegralDownsamplerStreamFilter<short, short>>(rate / qrsSamplingRate);
        qrsDecimator->setSource(rawSignal.get(), 0);
        qrsDecimator->setTarget(qrsSignal.get());
    } else {
        qrsResampler = std::make_unique<TPolyphaseResamplerStreamFilter>(rate, qrsSamplingRate);
        qrsResampler->setSource(rawSignal.get(), 0);
        qrsResampler->setTarget(qrsSignal.get());
    }

    detector = std::make_unique<TOnlineWaveletQRSDetector<short>>();
    // The detector reports each beat to onBeat and writes it to the beat list on the raw signal,
    // which holds up to 10000 beats.
    detector->addObserver(this);
    beatList = std::make_unique<TBufferedBeatList>(rawSignal.get(), beatCapacity);
    detector->setBeatList(beatList.get());

    templateLowpass = std::make_unique<TECGLowpassStreamFilter>(rawSignal.get());
    // The averager builds per-lead average beats from the low-passed raw signal at the beat list's
    // positions.
    averager =
        std::make_unique<TBeatAverager>(templateLowpass->getOutput(), beatList.get(), RecordingEnd::averageWindow);
    delineator = std::make_unique<TBeatDelineator>();
    stLevelAveragers.assign(maxLeads, TAverager(stAveragerLength));
    stSlopeAveragers.assign(maxLeads, TAverager(stAveragerLength));

    // ST is measured automatically (from delineation) unless the processing setting reads as
    // manual.
    automaticST = !ConfigurationKeys::isManualSTText(configString(ConfigurationKeys::processSTCalc));

    // The manual ST points are fixed sample offsets from the R position: 50 ms before it, and 40
    // ms and 120 ms after it, counted in samples of the study's signal when there is one.
    TSignal* offsets = studySignal ? static_cast<TSignal*>(studySignal) : rawSignal.get();
    stOffsetIso = offsets->timeToSample(-0.05);
    stOffsetJ = offsets->timeToSample(0.04);
    stOffsetST = offsets->timeToSample(0.12);

    if (study) {
        // The predicted maximum and submaximum heart rates are copied from the patient's
        // properties into the study's results.
        if (auto* v = resultOf<TValue>(study, "PREDICTED_MAX_BPM"))
            v->setValue(readCNumber(study->getProperty("patient/trainingZoneMax")));
        if (auto* v = resultOf<TValue>(study, "PREDICTED_SUBMAX_BPM"))
            v->setValue(readCNumber(study->getProperty("patient/trainingZoneSubMax")));
    }

    std::fill(std::begin(phaseStageCounters), std::end(phaseStageCounters), 0);
    // A display chain always exists from here on, built at first with every filter off.
    buildDisplayChain(false, false, false);
    heartRate = 0;
    unitRates = RecordingEnd::UnitRateMean();
    if (controller)
        controllerCommands = std::make_unique<ControllerCommandQueue>(controller, [this] { dropController(); });
    trace().print(traceModule, "Saliendo de TErgoManager->TErgoManager ()");
}

TErgoManager::~TErgoManager()
{
    trace().print(traceModule, "Entrando a TErgoManager->~TErgoManager ()");
    // The commands already queued (a final stop) still reach the device; a
    // failure among them is reported while this engine still exists.
    controllerCommands.reset();
    // A driver still running would hand data to a half-destroyed engine.
    if (driver)
        driver->stop();
    // Consumers are released before the signals and beat list they read, and rawSignal goes last
    // because every stage reads from it.
    delineator.reset();
    averager.reset();
    templateLowpass.reset();
    displayChain.reset();
    halfRateDecimator.reset();
    halfRateSignal.reset();
    stLevelAveragers.clear();
    stSlopeAveragers.clear();
    detector.reset();
    qrsDecimator.reset();
    qrsResampler.reset();
    qrsSignal.reset();
    beatList.reset();
    driver.reset();
    rawSignal.reset();
    trace().print(traceModule, "Saliendo deTErgoManager->~TErgoManager ()");
}

void TErgoManager::addObserver(IErgoManagerObserver* observer)
{
    // Null observers are ignored.
    if (observer)
        observers.push_back(observer);
}

// ---------------------------------------------------------------------------
// Acquisition control

void TErgoManager::start(bool qrs)
{
    trace().print(traceModule, "Entrando a TErgoManager::start ()");
    qrsProcessing = qrs;
    // The detector is started only when QRS processing is asked for; startProtocol refuses to run
    // without it.
    if (qrsProcessing)
        detector->start(qrsSignal.get(), 0.0, 0.0);
    // The detector is started before the driver, so the first data pass finds it ready.
    driver->start();
    trace().print(traceModule, "Saliendo de TErgoManager::start ()");
}

void TErgoManager::startGroup(int groupNumber)
{
    trace().print(traceModule, "Entrando a TErgoManager::startGroup (int groupNumber)");
    driver->startGroup(groupNumber);
    trace().print(traceModule, "Saliendo de TErgoManager::startGroup (int groupNumber)");
}

bool TErgoManager::reset()
{
    trace().print(traceModule, "Entrando a TErgoManager::reset ()");
    // Returns what the driver's stop reports; the detector is finished only if it was started.
    const bool stopped = driver->stop();
    if (qrsProcessing)
        detector->finish();
    trace().print(traceModule, "Saliendo de TErgoManager::reset ()");
    return stopped;
}

void TErgoManager::restoreBaseline()
{
    driver->restoreBaseline();
}

bool TErgoManager::isRestoringBaseline(int channel)
{
    return driver->isRestoringBaseline(channel);
}

void TErgoManager::setChannelMasked(int channel, bool masked)
{
    driver->setChannelMask(channel, masked ? 1 : 0);
}

std::atomic<std::uint8_t>* TErgoManager::getChannelMasks() const
{
    return driver->getChannelMasks();
}

double TErgoManager::recordingStartTime() const
{
    // Until startProtocol sets recordingStart, this is the time of raw sample 0.
    return rawSignal->sampleToTime(recordingStart);
}

void TErgoManager::activateGroup(int group)
{
    // Group g covers channels 3g − 3 to 3g − 1: for example, group 2 covers channels 3, 4 and 5.
    if (group < 1 || group > 4)
        return;
    // After the frames of the group before, when a switch is under way.
    const double delay = std::exchange(switchDelay, 0.0);
    // std::exchange uses the delay left by deactivateGroup for this switch only and clears it.
    const float now = static_cast<float>(rawSignal->getDuration() + delay);
    // The study's times count from the recording start (0 until it starts),
    // the engine's from the start of its raw signal.
    const float studyNow = static_cast<float>(rawSignal->getDuration() + delay - recordingStartTime());
    TSignal* studySignal = study ? study->getSignal() : nullptr;
    TSignal* display = getDisplaySignal();
    // A group that starts with the recording would store the window 0 to 0
    // until it stops, which reads as every lead recorded at once: a unit
    // that switches groups marks it open (a stop before its start) instead,
    // so a recording cut in its first group keeps the other leads unrecorded.
    const bool switchesGroups = source && source->getGroup() != -1;
    // A group recorded again keeps its earlier windows, and one chosen again
    // while it records goes on in the same window.
    for (int c = 3 * group - 3; c < 3 * group; ++c) {
        if (studySignal)
            studySignal->getChannel(c)->startWindow(studyNow, switchesGroups);
        // The engine's own signals always open their windows at now; only the study's window can
        // be marked open before its start.
        rawSignal->getChannel(c)->startWindow(now, false);
        if (display && display != rawSignal.get())
            display->getChannel(c)->startWindow(now, false);
    }
    // Saves the lead windows at once while recording, so a switch survives a crash before the next
    // data pass.
    saveLeadWindows();
}

void TErgoManager::deactivateGroup(int group)
{
    if (group < 1 || group > 4)
        return;
    // The source asked for another group: the frames it still holds are
    // this group's, and would otherwise fill the next group's leads with
    // nothing (a flat line) while they pass. At the end, or for the group
    // chosen again, the window closes where the signal ends.
    const int asked = source ? source->getGroup() : -1;
    // For example, 400 frames still queued at 800 Hz give a 0.5 s delay, and the next
    // activateGroup opens its window at the same later time.
    switchDelay = asked != -1 && asked != group ? queuedSeconds() : 0.0;
    const float now = static_cast<float>(rawSignal->getDuration() + switchDelay);
    const float studyNow = static_cast<float>(rawSignal->getDuration() + switchDelay - recordingStartTime());
    TSignal* studySignal = study ? study->getSignal() : nullptr;
    TSignal* display = getDisplaySignal();
    for (int c = 3 * group - 3; c < 3 * group; ++c) {
        if (studySignal)
            studySignal->getChannel(c)->stopTime = studyNow;
        rawSignal->getChannel(c)->stopTime = now;
        if (display && display != rawSignal.get())
            display->getChannel(c)->stopTime = now;
    }
    saveLeadWindows();
}

double TErgoManager::queuedSeconds() const
{
    // For example, 13 channels of 2 bytes give 26-byte frames; 2600 queued bytes are 100 frames,
    // and with 50 frames held by the driver at 500 Hz this gives 0.3 s.
    const int frameBytes = source ? source->getChannelCount() * source->getBytesPerSample() : 0;
    const int rate = source ? source->getSampleRate() : 0;
    if (frameBytes <= 0 || rate <= 0)
        return 0.0;
    // Those the reader queued, and the block the driver pulled that waits
    // for this thread to append it (a click handled meanwhile comes first).
    const int frames = source->getAvailableBytes() / frameBytes + (driver ? driver->getFramesHeld() : 0);
    return static_cast<double>(frames) / rate;
}

void TErgoManager::saveLeadWindows()
{
    // A group started and not yet stopped is read as recording up to the
    // signal's end, so a kill between two changes loses none of this.
    if (recording && study && study->getSignal() && ergoDatabase)
        writeRecording([this] { leadWindowsLeft = !ergoDatabase->saveLeadWindows(study); });
}

void TErgoManager::clearChannelTimes()
{
    if (study && study->getSignal())
        study->getSignal()->clearChannelTimes();
    rawSignal->clearChannelTimes();
    // The driver's signal is the raw signal it was built with.
    driver->getSignal()->clearChannelTimes();
    if (TSignal* display = getDisplaySignal())
        display->clearChannelTimes();
    if (halfRateSignal)
        halfRateSignal->clearChannelTimes();
    qrsSignal->clearChannelTimes();
}

TSignal* TErgoManager::buildDisplayChain(bool notch, bool lowpass, bool baseline)
{
    // Rebuilding drops the old chain and the half-rate copy first, so at no point do two chains
    // read the raw signal.
    displayChain.reset();
    halfRateDecimator.reset();
    halfRateSignal.reset();

    // Half the raw rate (400 Hz for the serial unit), fed from the raw
    // signal's current end so that clipping can be looked for on it.
    const int halfRate = std::max(1, rawSignal->getSamplingRate() / 2);
    // The half-rate ring holds 20 blocks of the raw block size.
    halfRateSignal = std::make_unique<TBufferedSignal<short>>(rawSignal->getBlockSize(),
                                                              20 * rawSignal->getBlockSize(),
                                                              channelCount, halfRate);
    halfRateSignal->setResolution(rawSignal->getResolution());
    halfRateSignal->setAmplitudeRange(rawSignal->getMinAmplitude(), rawSignal->getMaxAmplitude());
    nameChannels(halfRateSignal.get());
    copyChannelTimes(study ? study->getSignal() : nullptr, halfRateSignal.get());
    halfRateDecimator = std::make_unique<TAntialiasDownsamplerStreamFilter<short, short>>(halfRateKernel(), 2);
    // Reading starts at the raw signal's current end, so a rebuild during a session does not
    // replay the samples already held.
    halfRateDecimator->setSource(rawSignal.get(), rawSignal->getSampleCount());
    halfRateDecimator->setTarget(halfRateSignal.get());

    const std::string notchType = configString(ConfigurationKeys::filterLineNotchType);
    // The low-pass type comes from a separate setting for treadmill and for ergometer protocols.
    const bool treadmill = study && study->getProtocol()->getType() == ProtocolType::TREADMILL;
    std::string lowpassType = configString(treadmill ? ConfigurationKeys::filterLowPassTypeTreadmill
                                                     : ConfigurationKeys::filterLowPassTypeErgometer);

    // The chain reads the raw signal together with the beat list and the averager.
    displayChain = std::make_unique<TECGStreamFilter>(rawSignal.get(), beatList.get(), averager.get());
    displayChain->setNotchType(notchType);
    const bool adaptive = lowpassType == ConfigurationKeys::lowPassAdaptiveGaussian;
    // The adaptive filter needs detected beats.
    if (adaptive && !qrsProcessing)
        lowpass = false;
    // The live adaptive stage works on 500 Hz input only; at any other rate it
    // would fail on every pass and the recording would be lost. The fixed
    // 40 Hz low-pass takes its place.
    if (adaptive && lowpass && rawSignal->getSamplingRate() != 500) {
        trace().print(traceModule,
                      "TErgoManager::buildDisplayChain : filtro AdaptiveGaussian no disponible a %d Hz; se usa 40hz",
                      rawSignal->getSamplingRate());
        lowpassType = ConfigurationKeys::lowPass40;
    }
    displayChain->setLowpassType(lowpassType);
    displayChain->setFilters(notch, lowpass, baseline);
    // Returns the chain's output, which is also what getDisplaySignal returns from now on.
    return displayChain->getOutput();
}

TSignal* TErgoManager::getRawSignal() const
{
    return rawSignal.get();
}

TSignal* TErgoManager::getDisplaySignal() const
{
    // Falls back to the raw signal only when no chain exists.
    return displayChain ? displayChain->getOutput() : rawSignal.get();
}

TSignal* TErgoManager::getHalfRateSignal() const
{
    return halfRateSignal.get();
}

TSignal* TErgoManager::getQRSSignal() const
{
    return qrsSignal.get();
}

double TErgoManager::getCurrentTime() const
{
    // The study signal's duration counts from the recording start, so this is the recording time,
    // and 0 without a study.
    return study && study->getSignal() ? study->getSignal()->getDuration() : 0.0;
}

double TErgoManager::getStageElapsed() const
{
    return getCurrentTime() - stageStartTime;
}

int TErgoManager::getPhaseElapsed() const
{
    // Counts whole seconds: the current time is truncated, and phaseStartTime is stored truncated
    // too.
    return truncToInt(getCurrentTime()) - phaseStartTime;
}

TErgoProtocolStage* TErgoManager::getCurrentStage()
{
    if (protocol.getStageCount() == 0)
        return nullptr;
    // An index past the end gives the last stage; null only when the protocol has no stages.
    return &protocol.getStage(std::min(stageIndex, protocol.getStageCount() - 1));
}

TErgoProtocolStage* TErgoManager::getPreviousStage()
{
    if (protocol.getStageCount() == 0)
        return nullptr;
    return &protocol.getStage(std::min(stageIndex - 1, protocol.getStageCount() - 1));
}

void TErgoManager::waitForController()
{
    // Blocks until the queue has run every posted command; nothing happens without a device.
    if (controllerCommands)
        controllerCommands->waitUntilIdle();
}

void TErgoManager::notifyMessage(const char* text)
{
    for (IErgoManagerObserver* o : observers)
        o->onMessage(text);
}

// ---------------------------------------------------------------------------
// Data pass

void TErgoManager::onData(TErgoDriver*)
{
    // Keeps the raw count of the previous pass, so only samples added since then are searched for
    // the unit's heart rate.
    const int before = lastRawCount;
    const int rawCount = rawSignal->getSampleCount();
    lastRawCount = rawCount;

    // Detection runs first, so the display chain, which reads the beat list and the averager, sees
    // the beats found in this pass.
    detectNewSamples(rawCount);
    displayChain->process();
    templateLowpass->process();
    if (halfRateDecimator)
        halfRateDecimator->process();

    if (!recording) {
        // The newest non-zero heart rate of the unit among the new samples.
        const int first = std::max(before, rawCount - ringSize);
        for (int i = rawCount - 1; i >= first; --i) {
            // The last channel carries the unit's heart rate; the scan runs from the newest sample
            // back and stops at the first non-zero value.
            const int value = rawSignal->getSample(channelCount - 1, i);
            if (value != 0) {
                heartRate = static_cast<std::int16_t>(value);
                break;
            }
        }
    } else if (study && study->getSignal() && writeRecording([this] { appendToStudy(); })) {
        // A study holds at most the longest recording: there the recording
        // stops, every sample up to it kept, and the session is told why.
        if (study->getSignal()->getSampleCount() >= longestRecordingSamples()) {
            stopRecording(RecordingLimitReached());
        } else {
            // A lead-window save that failed earlier is retried on each pass until it succeeds.
            if (leadWindowsLeft)
                saveLeadWindows();
            TErgoProtocolStage* stage = getCurrentStage();
            // recording is read again because the save above can stop it. For example, a 180 s
            // stage that started at 360 s advances once the study reaches 540 s.
            if (recording && stage &&
                static_cast<long double>(stage->getDuration()) <=
                    static_cast<long double>(study->getSignal()->getDuration()) - stageStartTime)
                nextStage();
        }
    }

    for (IErgoManagerObserver* o : observers)
        o->onData();
}

void TErgoManager::appendToStudy()
{
    TSignal* studySignal = study ? study->getSignal() : nullptr;
    if (!studySignal)
        return;
    const int rawCount = rawSignal->getSampleCount();
    // The study's next sample is raw sample recordingStart plus the study's length. For example, a
    // start at raw 5000 with 2000 samples stored gives p = 7000, and a raw count of 7400 gives n =
    // 400, unless the longest-recording limit leaves fewer.
    const int p = studySignal->getSampleCount() + recordingStart;
    // Nothing past the longest recording.
    const int n = static_cast<int>(std::min<std::int64_t>(rawCount - p, longestRecordingSamples() -
                                                                          studySignal->getSampleCount()));
    if (n <= 0)
        return;
    const double* arrays[channelCount];
    for (int c = 0; c < channelCount; ++c) {
        // The per-channel buffers are reused from call to call and only resized to n.
        readBuffer[c].resize(static_cast<size_t>(n));
        rawSignal->getSamples(c, p, n, readBuffer[c].data());
        arrays[c] = readBuffer[c].data();
    }
    for (double v : readBuffer[channelCount - 1])
        if (const std::int16_t rate = unitRates.add(v))
            heartRate = rate;
    // Every channel's n samples are appended in one call.
    studySignal->appendChannelDoubles(arrays, n);
}

std::int64_t TErgoManager::longestRecordingSamples() const
{
    // Seconds times the study signal's rate, in 64 bits so the product does not overflow an int;
    // it needs the study's signal to exist.
    return static_cast<std::int64_t>(longestRecording) * study->getSignal()->getSamplingRate();
}

bool TErgoManager::writeRecording(const std::function<void()>& write)
{
    // Only TextError is caught; outside a recording it is rethrown, so callers not recording still
    // see the failure.
    try {
        write();
        return true;
    } catch (const TextError& error) {
        if (!recording)
            throw;
        stopRecording(error);
        return false;
    }
}

void TErgoManager::stopRecording(const TextError& error)
{
    if (!recording)
        return;
    // recording is cleared first, so a second call returns at once and a later failed write
    // rethrows instead of stopping again.
    recording = false;
    trace().printText(traceModule,
                      std::string("La grabacion se detiene, el estudio no admite mas datos: ") + error.what());
    if (controllerRunning && controller)
        stopController();
    // Nothing more can be kept: the unit stops sending, and the samples
    // already taken stay out of a study that would not hold them.
    driver->stop();
    // Every observer is given the error that ended the recording.
    for (IErgoManagerObserver* o : observers)
        o->onRecordingStopped(error);
}

void TErgoManager::detectNewSamples(int rawCount)
{
    // A pass can hold up to a second of samples (a backlog after the main
    // thread was busy). The detector fuses the leads' candidates a few per
    // call, so it is called as often as real-time passes would call it.
    const int step = std::max(1, rawSignal->getSamplingRate() / 15);
    // The step is a fifteenth of a second of raw samples: at 500 Hz that is 33 samples, so a
    // 500-sample backlog takes 16 iterations. When no new samples exist, end equals rawCount and
    // the loop runs once.
    for (int end = std::min(qrsInputEnd + step, rawCount);; end = std::min(end + step, rawCount)) {
        if (qrsDecimator)
            qrsDecimator->processUntil(end);
        else
            qrsResampler->processUntil(end);
        qrsInputEnd = end;
        // The detector runs only once the QRS signal extends 0.2 s beyond its processed time plus
        // its own delay.
        if (qrsProcessing && static_cast<long double>(detector->getProcessedTime()) + detector->getDelay() + 0.2L <=
                                 qrsSignal->getTotalTime())
            detector->process();
        if (end >= rawCount)
            break;
    }
}

void TErgoManager::onCommunicationLost(TErgoDriver*)
{
    // The text is translated here, before the observers receive it.
    notifyMessage(dgettext("default", unitLostText));
}

void TErgoManager::onError(TErgoDriver*, const char* text)
{
    notifyMessage(text);
}

// ---------------------------------------------------------------------------
// Beat path

void TErgoManager::onBeat(TOnlineQRSDetector*, const TBeat& detected)
{
    // The detector's own beat stays as it wrote it; the refined copy feeds
    // the averager and the study.
    TBeat beat = detected;
    refineBeat(beat, rawSignal.get());
    // The averager gets every refined beat, whether or not it is recording.
    averager->addBeat(beat);
    if (!recording) {
        // Before a recording, only valid beats reach the observers and nothing is stored.
        if (beat.isValid())
            for (IErgoManagerObserver* o : observers)
                o->onBeat(&beat);
        return;
    }
    if (!study || !study->getBeatList() || !study->getSignal())
        return;
    const double t0 = recordingStartTime();
    // Beats before the recording start belong to no study.
    if (beat.getTime() < t0)
        return;
    TBeat stored = beat;
    // The stored copy is numbered by its place in the study's beat list, and its times are shifted
    // to count from the recording start.
    stored.setIndex(study->getBeatList()->getCount(), study->getSignal());
    stored.shiftTime(-t0);
    // The beat file keeps validity in the class code: an invalid beat stored
    // with class 0 would read back as a valid one.
    if (!stored.isValid())
        stored.classCode = -1;
    // When the beat list refuses the beat, the recording has stopped and the beat is neither
    // measured nor reported.
    if (!writeRecording([&] { study->getBeatList()->addBeat(stored); }))
        return;
    if (stored.isValid()) {
        measureBeat(stored);
        for (IErgoManagerObserver* o : observers)
            o->onBeat(&stored);
    }
}

int TErgoManager::findExtremum(const std::vector<double>& y, int g, bool minimumToo)
{
    const int length = static_cast<int>(y.size());
    // Searches g − 6 to g + 6 from the low end and takes the first local maximum, or local minimum
    // when minimumToo is set, not the nearest one; the two array ends cannot qualify, and g is
    // returned when nothing is found. For example, g = 10 tests positions 4 to 16.
    for (int k = g - 6; k <= g + 6; ++k) {
        if (k <= 0 || k >= length - 1)
            continue;
        const double v = y[static_cast<size_t>(k)];
        const double before = y[static_cast<size_t>(k - 1)];
        const double after = y[static_cast<size_t>(k + 1)];
        if (minimumToo && v < before && v < after)
            return k;
        if (v > before && v > after)
            return k;
    }
    return g;
}

void TErgoManager::refineBeat(TBeat& beat, TSignal* signal)
{
    if (!signal)
        return;
    // The window starts at the beat's time and spans its duration in samples; it is cut at the
    // signal's end.
    const int s = signal->timeToSample(beat.getTime());
    int n = signal->timeToSample(beat.duration);
    // Only samples the signal still holds (a ring keeps the newest ones).
    const int count = signal->getSampleCount();
    // Only the raw signal is a ring with a bounded oldest sample; any other signal is taken to
    // hold everything from 0.
    const int oldest = signal == rawSignal.get() ? std::max(0, count - ringSize) : 0;
    if (s < oldest || s >= count)
        return;
    n = std::min(n, count - s);
    if (n <= 0)
        return;
    // A 32-tap symmetric kernel built from 16 taps: index k and 31 − k get the same tap.
    double h[32];
    for (int k = 0; k < 16; ++k) {
        h[k] = refinementTaps[k];
        h[31 - k] = refinementTaps[k];
    }
    std::vector<double> x(static_cast<size_t>(n));
    std::vector<double> y(static_cast<size_t>(n + 31));
    // Channels beyond TBeat::MaxLeads are not refined.
    const int channels = std::min(signal->getChannelCount(), static_cast<int>(TBeat::MaxLeads));
    for (int c = 0; c < channels; ++c) {
        bool any = false;
        for (int v = TBeat::PPeak; v <= TBeat::TPeak; ++v)
            any = any || beat.hasLeadValue(c, v);
        // Leads with no fiducial value between PPeak and TPeak are neither read nor filtered.
        if (!any)
            continue;
        signal->getSamples(c, s, n, x.data());
        // A full convolution of n + 31 outputs; the +15 shift lines y[j] up with x[j] to within
        // half a sample, so a position found in x can be looked up directly in y.
        for (int j = 0; j < n + 31; ++j) {
            long double sum = 0.0L;
            for (int k = 0; k < 32; ++k) {
                const int i = j + 15 - k;
                if (i >= 0 && i < n)
                    sum += static_cast<long double>(h[k]) * x[static_cast<size_t>(i)];
            }
            y[static_cast<size_t>(j)] = static_cast<double>(sum);
        }
        for (int v = TBeat::PPeak; v <= TBeat::TPeak; ++v) {
            if (!beat.hasLeadValue(c, v))
                continue;
            // The fiducial is made relative to the window start so that it indexes y.
            const int g = signal->timeToSample(beat.getLeadValue(c, v)) - s;
            const bool minimumToo = v == TBeat::QPoint || v == TBeat::SPoint;
            const int k = findExtremum(y, g, minimumToo);
            // The refined point is written back as a time on the same signal.
            beat.setLeadValue(c, v, signal->sampleToTime(s + k));
        }
    }
}

VectorPropio TErgoManager::decimateTemplate(const VectorPropio& beatTemplate, int factor)
{
    if (factor <= 1)
        return beatTemplate;
    // Takes the mean of each run of factor samples and drops the remainder: 301 samples with
    // factor 2 give 150.
    const int n = beatTemplate.getCount() / factor;
    VectorPropio result(n);
    for (int i = 0; i < n; ++i) {
        long double sum = 0.0L;
        for (int j = 0; j < factor; ++j)
            sum += *beatTemplate.at(i * factor + j);
        *result.at(i) = static_cast<double>(sum / factor);
    }
    return result;
}

VectorPropio TErgoManager::templateAt250(const VectorPropio& average, int rPosition, int* r250) const
{
    const int rate = averager->getSignal()->getSamplingRate();
    if (rate % qrsSamplingRate == 0) {
        // For example, 1000 Hz gives f = 4, and an R at 400 becomes 100.
        const int f = rate / qrsSamplingRate;
        *r250 = rPosition / f;
        return decimateTemplate(average, f);
    }
    // Runs of 800 / 250 = 3 samples would be 266.7 Hz handed over as 250 Hz.
    *r250 = truncToInt(static_cast<long double>(rPosition) * qrsSamplingRate / rate);
    return TPolyphaseResamplerStreamFilter::resample(average, rate, qrsSamplingRate);
}

bool TErgoManager::measureManualST(int, const VectorPropio& avg, int r, double a, double& level,
                                   double& slope, bool& hasSlope) const
{
    const int iso = r + stOffsetIso;
    const int j = r + stOffsetJ;
    const int st = r + stOffsetST;
    const int length = avg.getCount();
    auto inside = [length](int i) { return i >= 0 && i < length; };
    // Positions outside the averaged beat measure nothing.
    if (!inside(iso) || !inside(j) || !inside(st))
        return false;
    // Level is the ST point minus the isoelectric point, scaled by a.
    level = static_cast<double>((static_cast<long double>(*avg.at(st)) - *avg.at(iso)) * a);
    // The slope is the J to ST rise per second; it is reported only when J comes before the ST
    // point.
    hasSlope = j < st;
    if (hasSlope) {
        const TSignal* s = study->getSignal();
        slope = static_cast<double>((static_cast<long double>(*avg.at(st)) - *avg.at(j)) * a /
                                    s->sampleToTime(st - j));
    }
    return true;
}

bool TErgoManager::measureAutomaticST(const TBeat& beat, const VectorPropio& avg, int r, double a,
                                      double& level, double& slope)
{
    int r250 = 0;
    const VectorPropio tpl = templateAt250(avg, r, &r250);
    // RR in 250 Hz samples: an RR of 0.8 s gives 200.
    const int rr = std::max(0, truncToInt(static_cast<long double>(beat.getValue(TBeat::RR)) * qrsSamplingRate));
    delineator->delineate(tpl, qrsSamplingRate, r250, rr);
    const int onset = delineator->getQRSOnset();
    const int end = delineator->getQRSEnd();
    const int pEnd = delineator->getPEnd();
    // An onset or end of 0 means the delineator found none, so nothing is measured for the lead.
    if (onset == 0 || end == 0)
        return false;
    // At 250 Hz, 2.5 samples are 10 ms and 20 samples are 80 ms. For example, with onset 90, end
    // 110 and P end 70: iso 80, J 112 and e 130.
    const int iso = pEnd != 0 ? (pEnd + onset) / 2 : truncToInt(onset - 2.5L);
    const int j = truncToInt(end + 2.5L);
    int e = truncToInt(end + 20.0L);
    const int length = tpl.getCount();
    // Points outside the template are bounded: no level without its two
    // points, and the slope's far point held to the template's end.
    if (iso < 0 || iso >= length || j < 0 || j >= length)
        return false;
    e = std::min(e, length - 1);
    level = static_cast<double>((static_cast<long double>(*tpl.at(j)) - *tpl.at(iso)) * a);
    // The slope is per second: the rise times 250 / (e − j); it is 0 when e, once clamped, is not
    // past J.
    slope = j < e ? static_cast<double>((static_cast<long double>(*tpl.at(e)) - *tpl.at(j)) * a * qrsSamplingRate /
                                        (e - j))
                  : 0.0;
    return true;
}

void TErgoManager::measureBeat(TBeat& beat)
{
    if (!study || !study->getSignal())
        return;
    const double x = beat.getTime();
    const double h = beat.getValue(TBeat::HeartRate);
    if (h > 0.0) {
        // The first positive rate seeds the smoothed value, and each later one counts for a fifth:
        // a smoothed 100 with h = 110 gives 102.
        smoothedHeartRate = smoothedHeartRate == 0.0
                                ? h
                                : static_cast<double>(0.8L * smoothedHeartRate + 0.2L * h);
        if (auto* trend = resultOf<TTrend>(study, "BPM_TREND"))
            trend->addPoint(x, h);
    }
    if (auto* trend = resultOf<TTrend>(study, "METS_TREND"))
        trend->addPoint(x, computeMets(stageIndex));

    TSignal* studySignal = study->getSignal();
    const double a = studySignal->getAmplitudeStep() * 10.0;
    // r is the R position inside each lead's average beat.
    const int r = averager->getTriggerOffset();
    const int leads = std::min({studySignal->getChannelCount(), static_cast<int>(maxLeads), channelCount});
    const long double m = stBeatCount;
    for (int i = 0; i < leads; ++i) {
        const VectorPropio avg = averager->getAverage(i);
        double level = 0.0;
        double slope = 0.0;
        bool hasSlope = true;
        if (!automaticST) {
            // A lead whose points fall outside its average is skipped for this beat.
            if (!measureManualST(i, avg, r, a, level, slope, hasSlope))
                continue;
        } else {
            if (!measureAutomaticST(beat, avg, r, a, level, slope))
                continue;
            // Automatic values are averaged over the last three beats before they reach the trend
            // and the stage mean.
            level = stLevelAveragers[static_cast<size_t>(i)].add(level);
            slope = stSlopeAveragers[static_cast<size_t>(i)].add(slope);
        }
        if (auto* trend = resultOf<TTrend>(study, leadResultName("STLEVEL_TREND(%i)", i)))
            trend->addPoint(x, level);
        // A running mean over the stage's beats: a mean of 1.0 after m = 2 beats and a level of 4
        // give (2 + 4) / 3 = 2.
        stLevelMeans[i] = static_cast<double>((m * stLevelMeans[i] + level) / (m + 1));
        if (hasSlope) {
            if (auto* trend = resultOf<TTrend>(study, leadResultName("STSLOPE_TREND(%i)", i)))
                trend->addPoint(x, slope);
            stSlopeMeans[i] = static_cast<double>((m * stSlopeMeans[i] + slope) / (m + 1));
        }
    }
    // Counts every measured beat, including beats where some leads were skipped; endStage sets it
    // back to 0.
    ++stBeatCount;
}

double TErgoManager::computeMets(int index)
{
    if (index < 0 || index >= protocol.getStageCount())
        return 0.0;
    const TErgoProtocolStage& stage = protocol.getStage(index);
    switch (protocol.getType()) {
    case ProtocolType::TREADMILL: {
        // Speed in m/min: 6 km/h is 100 m/min, at or above the 83.33 threshold (5 km/h), so the
        // first formula applies; at 10 % incline it gives (20 + 9 + 3.5) / 3.5 ≈ 9.29.
        const long double v = static_cast<long double>(stage.getParameter("speed", "km/h")) * 1000.0L / 60.0L;
        const long double g = static_cast<long double>(stage.getParameter("incline", "%")) * 0.01L;
        const long double mets = v >= 83.3333L ? (0.2L * v + 0.9L * v * g + 3.5L) / 3.5L
                                               : (0.1L * v + 1.8L * v * g + 3.5L) / 3.5L;
        return static_cast<double>(mets);
    }
    case ProtocolType::ERGOMETER: {
        const long double w = stage.getParameter("workload", "watts");
        // Stored as typed, with either decimal separator; what does not
        // read as a weight a patient can have is no weight.
        double weight = 0.0;
        const long double kg = study && readPatientWeight(study->getProperty("patient/weight"), weight) ? weight : 0.0;
        // For example, 100 W and 70 kg give (15.43 + 7) / 3.5 ≈ 6.41; without a readable weight
        // the result is 0.
        return kg > 0.0L ? static_cast<double>((10.8L * w / kg + 7.0L) / 3.5L) : 0.0;
    }
    default:
        return 0.0;
    }
}

void TErgoManager::onPacemakerPulse(TErgoDriver*, int sample)
{
    // Every pulse is kept on the engine, whether or not it is recording.
    pacemakerPulses.push_back(sample);
    if (!recording)
        return;
    // While recording, the pulse is written at the index one past the array's last value, as
    // seconds from the recording start.
    if (auto* pulses = resultOf<TValueArray>(study, "PACEMAKER_PULSES"))
        pulses->setValue(static_cast<unsigned>(pulses->getCount()),
                         static_cast<double>(static_cast<long double>(rawSignal->sampleToTime(sample)) -
                                             rawSignal->sampleToTime(recordingStart)));
}

// ---------------------------------------------------------------------------
// Protocol

void TErgoManager::startProtocol(const char* dateTime)
{
    // Beats, and so ST and stage results, need the detector, so a recording cannot start without
    // it.
    if (!qrsProcessing)
        throw TextError("TErgoManager::startProtocol : QRSProcessing not enabled");
    if (study) {
        // The study's buffer holds 16 bytes: at most 15 characters and the zero.
        char* target = study->getRecordingDateTime();
        std::size_t n = 0;
        if (dateTime)
            for (; n < 15 && dateTime[n] != '\0'; ++n)
                target[n] = dateTime[n];
        target[n] = '\0';
        TErgoProtocol* studyProtocol = study->getProtocol();
        studyProtocol->setType(protocol.getType());
        studyProtocol->setMode(protocol.getMode());
        studyProtocol->setName(protocol.getName());
    }
    // The study's sample 0 becomes the raw signal's current end.
    recordingStart = rawSignal->getSampleCount();
    recording = true;
    controllerRunning = false;
    stageIndex = 0;
    stageStartTime = 0;
    phaseStartTime = 0;
    currentPhase = -1;
    stBeatCount = 0;
    smoothedHeartRate = 0.0;
    maxSystolic = 0.0;
    maxDiastolic = 0.0;
    std::fill(std::begin(stLevelMeans), std::end(stLevelMeans), 0.0);
    std::fill(std::begin(stSlopeMeans), std::end(stSlopeMeans), 0.0);

    for (IErgoManagerObserver* o : observers)
        o->onProtocolStart();
    // The start is posted before the stage's parameters, and the queue keeps this order.
    if (controller && controllerCommands)
        controllerCommands->post([](TErgoController& c) { return c.start(); });
    applyStageToController();
    controllerRunning = true;
    bloodPressurePending = true;
}

void TErgoManager::applyStageToController()
{
    // Does nothing without a device, its queue or a stage.
    if (!controller || !controllerCommands)
        return;
    const TErgoProtocolStage* stage = getCurrentStage();
    if (!stage)
        return;
    switch (protocol.getType()) {
    case ProtocolType::TREADMILL: {
        // A paused belt is stopped; the stage is applied again on resuming.
        if (paused)
            return;
        const double speed = stage->getParameter("speed", "km/h");
        const double incline = stage->getParameter("incline", "%");
        // Speed and incline are captured by value; a refused parameter returns false to the queue
        // without applying.
        controllerCommands->post([speed, incline](TErgoController& c) {
            if (!c.setParam("speed", speed) || !c.setParam("incline", incline))
                return false;
            c.apply();
            return true;
        });
        break;
    }
    case ProtocolType::ERGOMETER: {
        const double workload = stage->getParameter("workload", "watts");
        controllerCommands->post([workload](TErgoController& c) {
            if (!c.setParam("workload", workload))
                return false;
            c.apply();
            return true;
        });
        break;
    }
    default:
        break;
    }
}

void TErgoManager::dropController()
{
    // Only the first failure warns; the queue stays, but every command path checks controller.
    if (!controller)
        return;
    controller = nullptr;
    notifyMessage(dgettext("default", controllerLostText));
}

void TErgoManager::stopController()
{
    if (controller && controllerCommands)
        controllerCommands->post([](TErgoController& c) { return c.stop(); });
    // controllerRunning is cleared even when no device is present.
    controllerRunning = false;
}

bool TErgoManager::isStageIdle()
{
    const TErgoProtocolStage* stage = getCurrentStage();
    // With no stage, or in a rest stage, the device counts as idle.
    if (!stage)
        return true;
    if (stage->getPhase() == StagePhase::REST)
        return true;
    switch (protocol.getType()) {
    case ProtocolType::TREADMILL:
        // A treadmill stage is idle only when both speed and incline are 0.
        return stage->getParameter("speed", "km/h") == 0.0 && stage->getParameter("incline", "%") == 0.0;
    case ProtocolType::ERGOMETER:
        return stage->getParameter("workload", "watts") == 0.0;
    default:
        return stage->getPhase() != StagePhase::EXERCISE;
    }
}

void TErgoManager::nextStage()
{
    // The last stage never advances; it ends only through endProtocol.
    if (stageIndex >= protocol.getStageCount() - 1)
        return;
    // Each step runs inside writeRecording; a refused write stops the recording and skips the
    // rest, including the device commands.
    if (!writeRecording([this] { endStage(stageIndex + 1); }))
        return;
    applyStageToController();
    const TErgoProtocolStage* stage = getCurrentStage();
    // The device is stopped on entering a recovery stage only when that stage is idle.
    if (controller && stage && stage->getPhase() == StagePhase::RECOVERY && isStageIdle() && controllerRunning)
        stopController();
    // Never waits for another process: this runs on the data path, and the
    // unit is not read while it runs. A save that finds the folder locked is
    // left to the next stage change or the End, which save the whole study;
    // the samples go on to the study's own files meanwhile.
    if (!writeRecording([this] {
            if (ergoDatabase && study && !ergoDatabase->trySaveStudy(study))
                trace().print(traceModule,
                              "La carpeta de estudios esta ocupada por otro programa; el estudio se guarda mas tarde");
        }))
        return;
    bloodPressurePending = true;
}

void TErgoManager::startRecovery()
{
    const int count = protocol.getStageCount();
    if (stageIndex >= count - 1)
        return;
    int recovery = -1;
    // Finds the first recovery stage from the current one onward: with rest at 0, exercise at 1 to
    // 3 and recovery at 4, stage 2 jumps to 4. When the current stage is itself recovery it is
    // found first, so it is closed and restarted in place.
    for (int k = std::max(stageIndex, 0); k < count && recovery < 0; ++k)
        if (protocol.getStage(k).getPhase() == StagePhase::RECOVERY)
            recovery = k;
    if (recovery < 0)
        return;
    if (!writeRecording([&] { endStage(recovery); }))
        return;
    applyStageToController();
    if (controller && isStageIdle() && controllerRunning)
        stopController();
    // In ramp mode, entering recovery also asks for a blood pressure reading.
    if (protocol.getMode() == ProtocolMode::RAMP)
        bloodPressurePending = true;
}

void TErgoManager::endStage(int nextIndex)
{
    if (!study)
        return;
    const double now = getCurrentTime();
    TErgoProtocol* studyProtocol = study->getProtocol();
    const TErgoProtocolStage* current = getCurrentStage();
    TErgoProtocolStage ended = current ? *current : TErgoProtocolStage();
    // The ended stage is stored with its real duration, from its start to now.
    ended.setDuration(static_cast<double>(static_cast<long double>(now) - stageStartTime));
    studyProtocol->insertStage(studyProtocol->getStageCount()) = ended;
    // d is the study's stage count, now including this stage; every per-stage array is sized to d
    // and its last slot filled.
    const int d = studyProtocol->getStageCount();

    if (auto* mets = resultOf<TValueArray>(study, "METS_PER_STAGE")) {
        mets->setCount(d);
        // stageIndex still names the ended stage here.
        mets->setValue(static_cast<unsigned>(d - 1), computeMets(stageIndex));
    }
    TSignal* studySignal = study->getSignal();
    const int leads = studySignal ? std::min(studySignal->getChannelCount(), static_cast<int>(maxLeads)) : 0;
    for (int i = 0; i < leads; ++i) {
        if (auto* level = resultOf<TValueArray>(study, leadResultName("STLEVEL_PER_STAGE(%i)", i))) {
            level->setCount(d);
            level->setValue(static_cast<unsigned>(d - 1), stLevelMeans[i]);
        }
        if (auto* slope = resultOf<TValueArray>(study, leadResultName("STSLOPE_PER_STAGE(%i)", i))) {
            slope->setCount(d);
            slope->setValue(static_cast<unsigned>(d - 1), stSlopeMeans[i]);
        }
    }

    const bool stageMode = protocol.getMode() == ProtocolMode::STAGE;
    const bool printed = ended.getPrintStage();
    stBeatCount = 0;
    // Blood pressure maxima restart only in stage mode or after a printed stage.
    if (stageMode || printed) {
        maxSystolic = 0.0;
        maxDiastolic = 0.0;
    }
    // ST means restart for every stage, and stBeatCount is set back to 0 above.
    std::fill(std::begin(stLevelMeans), std::end(stLevelMeans), 0.0);
    std::fill(std::begin(stSlopeMeans), std::end(stSlopeMeans), 0.0);

    RecordingEnd::appendAverages(study, *averager);

    if ((stageMode || printed) && study->getEventList()) {
        TErgoEvent* event = study->getEventList()->addEvent();
        // The event covers seven seconds ending four seconds before now: at 300 s it spans 289 to
        // 296 s, and it starts at 0 when now is 11 s or less.
        event->setPosition(now > 11.0 ? static_cast<double>(static_cast<long double>(now) - 11.0L) : 0.0);
        event->setDuration(7.0);
        event->setShowReport(printed);
        // The clamp keeps the index in 0 to 2, the same range phaseWord uses.
        const int phase = std::clamp(static_cast<int>(ended.getPhase()), 0, 2);
        std::string description;
        if (stageMode) {
            ++phaseStageCounters[phase];
            // Stage-mode events are numbered within each phase: "Fin de etapa 2º " followed by the
            // phase word.
            description = withNumber("Fin de etapa %iº ", phaseStageCounters[phase]);
        }
        description += dgettext("default", phaseWord(phase));
        event->setDescription(description);
        study->getEventList()->save();
    }

    // An index outside the protocol, as endProtocol passes, closes the stage without moving to
    // another.
    if (nextIndex >= 0 && nextIndex < protocol.getStageCount()) {
        stageIndex = nextIndex;
        // Stage start times are kept in whole seconds.
        stageStartTime = truncToInt(now);
    }
    for (IErgoManagerObserver* o : observers)
        o->onStageChange();
    if (const TErgoProtocolStage* stage = getCurrentStage()) {
        const int phase = static_cast<int>(stage->getPhase());
        // The phase clock restarts only when the phase actually changes.
        if (phase != currentPhase) {
            phaseStartTime = truncToInt(now);
            currentPhase = phase;
        }
    }
}

void TErgoManager::addBloodPressure(double systolic, double diastolic, double time)
{
    // Readings outside a recording are dropped.
    if (!recording || !study)
        return;
    // The double product is smoothed heart rate times systolic: 120 × 150 = 18000.
    const double dp = static_cast<double>(static_cast<long double>(smoothedHeartRate) * systolic);
    auto* sys = resultOf<TValueArray>(study, "SYS_BP_PER_STAGE");
    auto* dia = resultOf<TValueArray>(study, "DIA_BP_PER_STAGE");
    auto* dps = resultOf<TValueArray>(study, "DP_PER_STAGE");
    auto* bpm = resultOf<TValueArray>(study, "BPM_PER_STAGE");
    // The next slot is the systolic array's count, or 0 without it, and each array present is set
    // to that count plus one.
    const int n = sys ? sys->getCount() : 0;
    for (auto* array : {sys, dia, dps, bpm})
        if (array)
            array->setCount(n + 1);
    if (sys)
        sys->setValue(static_cast<unsigned>(n), systolic);
    if (dia)
        dia->setValue(static_cast<unsigned>(n), diastolic);
    if (dps)
        dps->setValue(static_cast<unsigned>(n), dp);
    if (bpm)
        bpm->setValue(static_cast<unsigned>(n), smoothedHeartRate);
    // A zero value adds nothing to its trend, but it is still stored per stage and compared for
    // the maxima.
    if (systolic != 0.0)
        if (auto* trend = resultOf<TTrend>(study, "SYS_BP_TREND"))
            trend->addPoint(time, systolic);
    if (diastolic != 0.0)
        if (auto* trend = resultOf<TTrend>(study, "DIA_BP_TREND"))
            trend->addPoint(time, diastolic);
    if (dp != 0.0)
        if (auto* trend = resultOf<TTrend>(study, "DP_TREND"))
            trend->addPoint(time, dp);
    maxSystolic = std::max(maxSystolic, systolic);
    maxDiastolic = std::max(maxDiastolic, diastolic);
}

void TErgoManager::addBloodPressureNow(double systolic, double diastolic)
{
    // Stamped with the recording time.
    addBloodPressure(systolic, diastolic, getCurrentTime());
}

void TErgoManager::setControllerPaused(bool pause)
{
    const bool wasPaused = paused;
    // paused is stored even without a device, so applyStageToController sees it later.
    paused = pause;
    if (!controller || !controllerCommands || pause == wasPaused)
        return;
    if (protocol.getType() == ProtocolType::TREADMILL) {
        // A speed of 0 is raised to the device's lowest speed by some
        // treadmills, so a pause stops the belt and resuming starts it again.
        if (pause) {
            // A pause posts a stop only when the belt is running, and pausedStop records that it
            // was stopped so that resuming starts it again.
            if (controllerRunning) {
                stopController();
                pausedStop = true;
            }
            return;
        }
        if (pausedStop) {
            pausedStop = false;
            controllerCommands->post([](TErgoController& c) { return c.start(); });
            controllerRunning = true;
        }
    }
    // On an ergometer, pausing and resuming both post the stage's workload again; on a treadmill
    // this runs only on resuming.
    applyStageToController();
}

void TErgoManager::endProtocol()
{
    if (!recording)
        return;
    // Samples the driver has already put in the raw signal, whose data pass
    // has not run yet, belong to the recording too.
    // A refused write ends it as a recording cut short: what End would
    // write is made when the study is processed.
    if (!writeRecording([this] {
            appendToStudy();
            // The stage count is past the last index, so the stage is closed without a next one.
            endStage(protocol.getStageCount());
        }))
        return;
    recording = false;
    // recording is cleared before the results are closed, so a later data pass appends nothing
    // more.
    RecordingEnd::closeResults(study, unitRates);
    if (controllerRunning && controller)
        stopController();
    for (IErgoManagerObserver* o : observers)
        o->onProtocolEnd();
}
