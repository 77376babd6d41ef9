#include "tools/ecgrecord/EcgRecorder.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>

#include "acquisition/IErgoManagerObserver.h"
#include "acquisition/RecordingEnd.h"
#include "acquisition/TCOMSourceV2.h"
#include "acquisition/TErgoManager.h"
#include "analysis/TBeatClusterizer.h"
#include "platform/CNumber.h"
#include "platform/MainThreadDispatcher.h"
#include "platform/TextError.h"
#include "signal/TBeat.h"
#include "signal/TECGWaveletTransform.h"
#include "signal/TResampledSignal.h"
#include "study/ConfigurationKeys.h"
#include "study/FixedText.h"
#include "study/StageHeartRate.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "tools/qrseval/OfflineClassification.h"

namespace ecgrecord {

namespace {

using namespace std::chrono_literals;

constexpr const char* patientName = "ecgrecord";
// A unit that delivers nothing for this long is silent.
constexpr auto silence = 15s;
// How long a save after the recording waits for another process.
constexpr auto saveWait = 5s;

// What the engines tell: the first message ends the recording.
class Listener : public IErgoManagerObserver {
public:
    void onMessage(const char* text) override
    {
        if (message.empty())
            message = text;
    }
    std::string message;
};

// Steps through the lead groups on every data notification, as the session
// window does in its automatic mode, and ends the protocol once the
// recording is long enough.
class GroupStepper : public Listener {
public:
    GroupStepper(TErgoManager& engine, const std::vector<int>& groups, double seconds)
        : engine(engine), groups(groups), seconds(seconds),
          share(seconds / static_cast<double>(groups.size()))
    {
    }
    void onData() override
    {
        if (!engine.isRecording())
            return;
        const double t = engine.getCurrentTime();
        while (current + 1 < groups.size() && t >= share * static_cast<double>(current + 1)) {
            engine.startGroup(groups[current + 1]);
            engine.deactivateGroup(groups[current]);
            ++current;
            engine.activateGroup(groups[current]);
        }
        if (t >= seconds)
            end();
    }
    void end()
    {
        if (!engine.isRecording())
            return;
        engine.endProtocol();
        engine.deactivateGroup(groups[current]);
    }

    TErgoManager& engine;
    const std::vector<int>& groups;
    double seconds;
    double share;
    size_t current = 0;
};

// Runs the main thread's hand-overs until done() or the unit stays silent.
bool pumpWhile(const std::function<bool()>& done, const std::function<int()>& progress)
{
    auto& dispatcher = MainThreadDispatcher::instance();
    int last = progress();
    auto lastChange = std::chrono::steady_clock::now();
    while (!done()) {
        dispatcher.pumpUntil(done, 20ms);
        const int now = progress();
        if (now != last) {
            last = now;
            lastChange = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastChange > silence) {
            return false;
        }
    }
    return true;
}

std::string nowText()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

// The study is a resting ECG, not processed, dated now from its creation
// on: cut at any moment, it reads back as what it is. Its patient is the
// patient "ecgrecord", looked up and, the first time, added under the
// folder's lock: recorders started together add it once.
TErgoStudy* newStudy(TVclErgoDatabase& db, TSource& source)
{
    TErgoDatabase::StudyData d;
    d.status = NEW_STUDY;
    const std::string now = nowText();
    setField(d.studyDateTime, now);
    setField(d.recordingDateTime, now);
    setField(d.ECGSampleFormat, "signed short");
    setField(d.ECGSamplingRate, std::to_string(source.getSampleRate()));
    setField(d.ECGChannels, std::to_string(TErgoManager::channelCount));
    setField(d.ECGResolution, std::to_string(source.getResolution()));
    setField(d.ECGGainMin, formatCNumber("%.2f", source.getMinValue()));
    setField(d.ECGGainMax, formatCNumber("%.2f", source.getMaxValue()));
    setField(d.protocolType, "ECG");
    TErgoDatabase::PatientData patient;
    setField(patient.name, patientName);
    return db.createStudyForPatient(patient, d, [](const TErgoDatabase::PatientData& p) {
        return fieldText(p.name) == patientName;
    });
}

// A save after the recording waits for another process's lock only a
// little: the recording is in the study's own files and listed whatever
// happens, and the operator hears of it soon after its seconds.
void saveSoon(TVclErgoDatabase& db, TErgoStudy* study)
{
    const auto deadline = std::chrono::steady_clock::now() + saveWait;
    db.saveStudyWaiting(study, [&] {
        if (std::chrono::steady_clock::now() >= deadline)
            throw TextError("the database folder '" + db.getFolder() + "' stayed locked by another process");
    });
}

// The classification the program runs after a recording: the signal at
// 250 Hz, its wavelet transform, every recorded beat through the offline
// clusterizer (into classes only when the settings ask for it), labelled.
void classifyRecordedBeats(TErgoStudy* study, bool classify)
{
    offline_classification::assignLabels();
    TResampledSignal<short> presented(study->getSignal(), offline_classification::kClassificationRate);
    TECGWaveletTransform<short> transform(&presented);
    TBeatClusterizer clusterizer(&transform, false);
    clusterizer.setClassification(study->getBeatClassification());
    clusterizer.start(study->getBeatList(), study->getSignal(), nullptr);
    clusterizer.classifyAll(classify);
    clusterizer.finish();
}

void measure(TErgoStudy* study, Result& result)
{
    result.seconds = study->getSignal()->getDuration();
    TRawFileBeatList* beats = study->getBeatList();
    result.beats = 0;
    TBeat beat;
    for (int i = 0; i < beats->getCount(); ++i)
        if (beats->getBeat(i, beat) && beat.isValid())
            ++result.beats;
    // The resting report prints its only stage's rate.
    result.heartRate = stageHeartRate(*study, 0);
}

} // namespace

bool parseGroups(const std::string& text, std::vector<int>& groups)
{
    if (text == "auto") {
        groups = {1, 2, 3, 4};
        return true;
    }
    std::vector<int> parsed;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        std::int32_t g = 0;
        if (!readDecimalInt(item, g) || g < 1 || g > 4)
            return false;
        parsed.push_back(g);
    }
    if (parsed.empty())
        return false;
    groups = parsed;
    return true;
}

std::string summary(const Result& r)
{
    char line[160];
    // No rate is no figure: a 0 would read as a heart that stopped.
    if (r.heartRate > 0)
        std::snprintf(line, sizeof line, "%.1f s recorded, %d beats, mean heart rate %ld bpm", r.seconds, r.beats,
                      r.heartRate);
    else
        std::snprintf(line, sizeof line, "%.1f s recorded, %d beats, no heart rate measured", r.seconds, r.beats);
    return line;
}

// A port's error as the operator needs it: which port, the program's
// message, and the cause when the port or the unit gave one.
std::string portError(const std::string& port, const std::string& text, const TCOMSourceV2& source)
{
    const std::string cause = source.getCauseText();
    return "port '" + port + "': " + text + (cause.empty() ? "" : " (" + cause + ")");
}

Result record(const Options& options)
{
    Result result;
    // Every classification, the study's new class file included, needs them.
    offline_classification::assignLabels();
    const std::string folder = options.databaseFolder.empty() ? TVclErgoDatabase::defaultFolder() : options.databaseFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw TextError("error creating folder '" + folder + "': " + ec.message());
    TVclErgoDatabase db(folder);
    TVclErgoDatabase* previous = ergoDatabase;
    ergoDatabase = &db;
    struct Restore {
        TVclErgoDatabase* previous;
        ~Restore() { ergoDatabase = previous; }
    } restore{previous};

    TCOMSourceV2 source;
    if (!source.open(options.port.c_str())) {
        result.error = portError(options.port, source.getErrorText(), source);
        return result;
    }
    TErgoStudy* study = newStudy(db, source);
    TErgoProtocol protocol;
    protocol.setType(ProtocolType::ECG);
    protocol.setName("ECG");
    protocol.insertStage(0).setDuration(options.seconds);
    const std::vector<int> groups = options.groups.empty() ? std::vector<int>{1, 2, 3, 4} : options.groups;
    Listener listener;

    // Monitoring: the unit must deliver before a recording starts.
    {
        TErgoManager monitor(&source, study, &protocol, nullptr);
        monitor.addObserver(&listener);
        source.setGroup(groups.front());
        monitor.start(false);
        TSignal* raw = monitor.getRawSignal();
        const bool delivered = pumpWhile(
            [&] { return raw->getSampleCount() >= raw->getSamplingRate() / 2 || !listener.message.empty(); },
            [&] { return raw->getSampleCount(); });
        monitor.clearChannelTimes();
        const bool stopped = monitor.reset();
        if (!delivered && listener.message.empty())
            listener.message = TErgoManager::unitLostText;
        if (!listener.message.empty() || !stopped) {
            result.error =
                portError(options.port, listener.message.empty() ? source.getErrorText() : listener.message, source);
            const int id = study->getId();
            db.closeStudy(study);
            db.deleteStudy(id);
            return result;
        }
    }

    // Recording, group after group.
    bool clean = true;
    {
        TErgoManager engine(&source, study, &protocol, nullptr);
        GroupStepper stepper(engine, groups, options.seconds);
        engine.addObserver(&stepper);
        engine.start(true);
        engine.startProtocol(nowText().c_str());
        engine.activateGroup(groups.front());
        const bool delivered = pumpWhile([&] { return !engine.isRecording() || !stepper.message.empty(); },
                                         [&] { return engine.getRawSignal()->getSampleCount(); });
        if (!delivered && stepper.message.empty())
            stepper.message = TErgoManager::unitLostText;
        stepper.end();
        clean = engine.reset();
        listener.message = stepper.message;
    }
    if (!listener.message.empty())
        result.error = portError(options.port, listener.message, source);
    else if (!clean)
        result.error = portError(options.port, source.getErrorText(), source);

    if (study->getSignal()->getSampleCount() == 0) {
        // Nothing was recorded: no study is kept.
        const int id = study->getId();
        db.closeStudy(study);
        db.deleteStudy(id);
        if (result.error.empty())
            result.error = portError(options.port, TErgoManager::unitLostText, source);
        return result;
    }

    // After the recording, the program's processing of every recording:
    // saved, classified, marked processed, reopened; then analysed. A save
    // that fails leaves the recording kept as it is: listed since its
    // creation, its samples and lead windows in its own files, processed
    // when it is opened.
    const int id = study->getId();
    const double recordedSeconds = study->getSignal()->getDuration();
    const bool classify = ConfigurationKeys::readShowClassification(db);
    TErgoStudy* open = nullptr;
    try {
        open = RecordingEnd::processRecording(
            db, study, [classify](TErgoStudy* recorded) { classifyRecordedBeats(recorded, classify); },
            [&db](TErgoStudy* recorded) { saveSoon(db, recorded); });
        if (!open)
            throw TextError("TErgoDatabase::openStudy : el estudio no existe");
        open->runAnalyses(nullptr);
        saveSoon(db, open);
    } catch (const std::exception& e) {
        if (open)
            db.closeStudy(open);
        result.seconds = recordedSeconds;
        result.studyId = id;
        const std::string kept = "study " + std::to_string(id) + " kept as recorded, not processed: " + e.what();
        result.error = result.error.empty() ? kept : result.error + "; " + kept;
        return result;
    }
    measure(open, result);
    db.closeStudy(open);
    result.studyId = id;
    return result;
}

} // namespace ecgrecord
