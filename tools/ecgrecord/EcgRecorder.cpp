#include "tools/ecgrecord/EcgRecorder.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <utility>

#include "acquisition/IErgoManagerObserver.h"
#include "acquisition/RecordingEnd.h"
#include "acquisition/RecordingLimitReached.h"
#include "acquisition/TCOMSourceV2.h"
#include "acquisition/TErgoManager.h"
#include "analysis/TBeatClusterizer.h"
#include "platform/CNumber.h"
#include "platform/FilledIn.h"
#include "platform/MainThreadDispatcher.h"
#include "platform/MessageCatalogue.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "signal/TBeat.h"
#include "signal/TECGWaveletTransform.h"
#include "signal/TResampledSignal.h"
#include "study/ConfigurationKeys.h"
#include "study/FixedText.h"
#include "study/FolderLock.h"
#include "study/LongestRecording.h"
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

// The message of the catalogue in the program's language, each "%s" in
// turn replaced by one of the values (which may hold any character, a '%'
// too).
std::string translated(const char* msgid, std::initializer_list<std::string> values = {})
{
    return filledIn(translateText(msgid), values);
}

// What ended a recording, a write the study's files refused, or any other
// failure: the program's words for it.
std::string endedText(const std::string& cause)
{
    return translated("grabación interrumpida: %s", {cause});
}

// What the engines tell: the first message ends the recording; so does a
// write the study's files refused, which the engine stopped it for.
class Listener : public IErgoManagerObserver {
public:
    void onMessage(const char* text) override
    {
        if (message.empty())
            message = text;
    }
    void onRecordingStopped(const TextError& error) override
    {
        // No more than the longest recording is ever asked for: reaching it
        // records all that was asked.
        if (dynamic_cast<const RecordingLimitReached*>(&error))
            return;
        if (stopped.empty())
            stopped = endedText(userErrorText(error));
    }
    std::string message;
    std::string stopped;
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
            throw TextError(
                translated("otro programa mantuvo bloqueada la carpeta de estudios '%s'", {db.getFolder()}));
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

// A port's error as the operator needs it: which port, the program's
// message, and the cause when the port or the unit gave one.
std::string portError(const std::string& port, const std::string& text, const TCOMSourceV2& source)
{
    const std::string cause = source.getCauseText();
    return translated("puerto '%s': %s", {port, text}) + (cause.empty() ? "" : " (" + cause + ")");
}

// Appends one more thing that went wrong to the result's error.
void addError(std::string& error, const std::string& text)
{
    error = error.empty() ? text : error + "; " + text;
}

// Monitoring: the unit must deliver before a recording starts. False, with
// the cause in error, when it did not.
bool monitorUnit(TCOMSourceV2& source, TErgoStudy* study, TErgoProtocol& protocol, int group,
                 const std::string& port, std::string& error)
{
    Listener listener;
    TErgoManager monitor(&source, study, &protocol, nullptr);
    monitor.addObserver(&listener);
    source.setGroup(group);
    monitor.start(false);
    TSignal* raw = monitor.getRawSignal();
    const bool delivered =
        pumpWhile([&] { return raw->getSampleCount() >= raw->getSamplingRate() / 2 || !listener.message.empty(); },
                  [&] { return raw->getSampleCount(); });
    monitor.clearChannelTimes();
    const bool stopped = monitor.reset();
    if (!delivered && listener.message.empty())
        listener.message = TErgoManager::unitLostText;
    if (listener.message.empty() && stopped)
        return true;
    addError(error, portError(port, listener.message.empty() ? source.getErrorText() : listener.message, source));
    return false;
}

// Recording, group after group; a unit lost or not stopped cleanly is told
// in error.
void recordGroups(TCOMSourceV2& source, TErgoStudy* study, TErgoProtocol& protocol, const std::vector<int>& groups,
                  const Options& options, std::string& error)
{
    TErgoManager engine(&source, study, &protocol, nullptr);
    engine.setLongestRecording(options.longestRecording);
    GroupStepper stepper(engine, groups, options.seconds);
    engine.addObserver(&stepper);
    engine.start(true);
    engine.startProtocol(nowText().c_str());
    engine.activateGroup(groups.front());
    const bool delivered = pumpWhile([&] { return !engine.isRecording() || !stepper.message.empty(); },
                                     [&] { return engine.getRawSignal()->getSampleCount(); });
    if (!delivered && stepper.message.empty() && stepper.stopped.empty())
        stepper.message = TErgoManager::unitLostText;
    stepper.end();
    const bool clean = engine.reset();
    if (!stepper.stopped.empty())
        addError(error, stepper.stopped);
    if (!stepper.message.empty())
        addError(error, portError(options.port, stepper.message, source));
    else if (!clean)
        addError(error, portError(options.port, source.getErrorText(), source));
}

// A study with nothing recorded goes. One that another program has open is
// not deleted under it: it stays listed with nothing (removed by the next
// database that opens the folder alone), and the cause of the recording's
// end stays the one told.
void dropEmptyStudy(TVclErgoDatabase& db, TErgoStudy* study, std::string& error)
{
    const int id = study->getId();
    db.closeStudy(study);
    try {
        db.deleteStudy(id);
    } catch (const std::exception& e) {
        addError(error, translated("no se pudo quitar el estudio %s, que no tiene nada grabado: %s",
                                {std::to_string(id), userErrorText(e)}));
    }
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
    // No rate is no figure: a 0 would read as a heart that stopped. A rate
    // beside no beat (the unit's own, of a recording too short for the
    // detector) would state a rhythm nothing in the study shows.
    if (r.heartRate > 0 && r.beats > 0)
        std::snprintf(line, sizeof line,
                      translateText("%.1f s grabados, %d latidos, frecuencia cardíaca media %ld lpm").c_str(),
                      r.seconds, r.beats, r.heartRate);
    else
        std::snprintf(line, sizeof line,
                      translateText("%.1f s grabados, %d latidos, sin frecuencia cardíaca medida").c_str(), r.seconds,
                      r.beats);
    return line;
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
        throw StorageError(StorageError::Kind::creatingFolder, folder, ec.value());
    if (options.notice) {
        // Opening the database waits for another process changing the
        // folder; a long wait is told as it begins. The unit is not opened
        // before the study to record into exists.
        FolderLock probe(folder);
        if (probe.tryLock())
            probe.unlock();
        else
            options.notice(translated(
                "otro programa está modificando la carpeta de estudios '%s': se lo espera hasta %s s antes de grabar",
                {folder, std::to_string(
                             std::chrono::duration_cast<std::chrono::seconds>(FolderLock::waitLimit()).count())}));
    }
    TVclErgoDatabase db(folder);
    if (options.notice)
        for (const std::string& text : db.startNotices())
            options.notice(text);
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
    const int id = study->getId();
    const std::vector<int> groups = options.groups.empty() ? std::vector<int>{1, 2, 3, 4} : options.groups;
    // From here on the study exists: whatever fails, what was recorded is
    // kept and its id given, and a study with nothing recorded goes.
    bool monitored = false;
    try {
        TErgoProtocol protocol;
        protocol.setType(ProtocolType::ECG);
        protocol.setName("ECG");
        protocol.insertStage(0).setDuration(options.seconds);
        monitored = monitorUnit(source, study, protocol, groups.front(), options.port, result.error);
        if (monitored)
            recordGroups(source, study, protocol, groups, options, result.error);
    } catch (const std::exception& e) {
        // A write that failed (a full disk) ends the recording; what was
        // written before it is the study's.
        addError(result.error, endedText(userErrorText(e)));
    }
    if (!monitored || study->getSignal()->getSampleCount() == 0) {
        // Nothing was recorded: no study is kept.
        if (result.error.empty())
            result.error = portError(options.port, TErgoManager::unitLostText, source);
        dropEmptyStudy(db, study, result.error);
        return result;
    }

    // After the recording, the program's processing of every recording:
    // saved, classified, marked processed, reopened; then analysed. A save
    // that fails leaves the recording kept as it is: listed since its
    // creation, its samples and lead windows in its own files, processed
    // when it is opened; the summary then states what that study holds.
    result.studyId = id;
    result.seconds = study->getSignal()->getDuration();
    const bool classify = ConfigurationKeys::readShowClassification(db);
    try {
        RecordingEnd::processRecording(
            db, study, [classify](TErgoStudy* recorded) { classifyRecordedBeats(recorded, classify); },
            [&db](TErgoStudy* recorded) { saveSoon(db, recorded); });
        // Closed here; the pointer is let go before anything can fail.
        study = RecordingEnd::reopenStudy(db, std::exchange(study, nullptr));
        if (!study)
            throw TextError(translateText("TErgoDatabase::openStudy : el estudio no existe"));
        study->runAnalyses(nullptr);
        saveSoon(db, study);
    } catch (const std::exception& e) {
        addError(result.error, translated("el estudio %s se guardó como se grabó, sin procesar: %s",
                                       {std::to_string(id), userErrorText(e)}));
    }
    if (study) {
        try {
            measure(study, result);
        } catch (const std::exception& e) {
            addError(result.error,
                     translated("el estudio %s no se pudo medir: %s", {std::to_string(id), userErrorText(e)}));
        }
        db.closeStudy(study);
    }
    return result;
}

namespace {

void usage(std::ostream& err)
{
    err << translateText("uso: ecgrecord --port RUTA [--seconds N] [--groups auto|1,2,3,4] [--database CARPETA]")
        << "\n";
}

int status(Exit exit)
{
    return static_cast<int>(exit);
}

} // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            usage(err);
            return status(Exit::Recorded);
        }
        if (i + 1 >= args.size()) {
            usage(err);
            return status(Exit::BadArguments);
        }
        const std::string& value = args[++i];
        if (arg == "--port") {
            options.port = value;
        } else if (arg == "--seconds") {
            std::int32_t seconds = 0;
            // The message names the longest recording.
            static_assert(LongestRecording::seconds == 86400);
            if (!readDecimalInt(value, seconds) || seconds <= 0 || seconds > LongestRecording::seconds) {
                err << "ecgrecord: " << translateText("--seconds pide un número entero de segundos, de 1 a 86400")
                    << "\n";
                return status(Exit::BadArguments);
            }
            options.seconds = seconds;
        } else if (arg == "--groups") {
            if (!parseGroups(value, options.groups)) {
                err << "ecgrecord: " << translateText("--groups pide auto o una lista como 1,2,3,4") << "\n";
                return status(Exit::BadArguments);
            }
        } else if (arg == "--database") {
            options.databaseFolder = value;
        } else {
            usage(err);
            return status(Exit::BadArguments);
        }
    }
    if (options.port.empty()) {
        usage(err);
        return status(Exit::BadArguments);
    }
    options.notice = [&err](const std::string& text) { err << "ecgrecord: " << text << std::endl; };

    const std::string folder =
        options.databaseFolder.empty() ? TVclErgoDatabase::defaultFolder() : options.databaseFolder;
    Result result;
    try {
        result = record(options);
    } catch (const FolderLock::WaitGivenUp& e) {
        err << "ecgrecord: "
            << translated("no se grabó nada: otro programa mantuvo bloqueada la carpeta de estudios '%s' durante toda la "
                       "espera. Deje que termine el programa que la está modificando, o ciérrelo, y vuelva a "
                       "ejecutar ecgrecord.",
                       {folder})
            << "\n";
        return status(Exit::FolderHeld);
    } catch (const std::exception& e) {
        // The reason stands in brackets inside a sentence of its own.
        std::string reason = userErrorText(e);
        if (!reason.empty() && reason.back() == '.')
            reason.pop_back();
        err << "ecgrecord: "
            << translated("no se grabó nada: no se pudo usar la base de estudios '%s' (%s). Verifique que la carpeta "
                       "se pueda leer y escribir, o indique otra con --database.",
                       {folder, reason})
            << "\n";
        return status(Exit::DatabaseUnusable);
    }
    if (result.studyId > 0)
        out << result.studyId << "\n" << summary(result) << std::endl;
    if (!result.error.empty()) {
        err << result.error << "\n";
        return status(result.studyId > 0 ? Exit::Kept : Exit::NothingRecorded);
    }
    return status(Exit::Recorded);
}

} // namespace ecgrecord
