/*
 * Builds a test study from a WFDB record as an acquisition session would leave it. The record's
 * signals are mapped onto the 13 study channels, with the chosen stretch repeated, and a patient
 * and a study are added to the database. Each non-flat channel is then resampled to the unit's
 * rate and unit codes and appended in passes, and the channel times are set. The online detector's
 * beats go into the study's beat list before the study is saved as processed. mitdbRecord and
 * ptbdbRecord build the paths that recordStudy reads.
 */
#include "RecordedStudy.h"

#include <algorithm>
#include <strings.h>
#include <vector>

#include "analysis/TBufferedBeatList.h"
#include "signal/TBeat.h"
#include "study/FixedText.h"
#include "study/TErgoDatabase.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "tools/ecgrecording/LoopResampler.h"
#include "tools/qrseval/AcquisitionScale.h"
#include "tools/qrseval/OnlineDetection.h"
#include "tools/qrseval/Wfdb.h"

namespace {

// The acquisition unit's rate.
constexpr int unitRate = 800;

// Channel order of the study. The loops below index signals and codes in this order and rely on
// there being exactly 13.
const char* const studyLeads[13] = {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6", "CM5"};

// The study's name of a record's lead: "MLII" is II; other names match
// without regard to case ("avr" is aVR).
std::string studyLeadOf(const std::string& recordLead)
{
    // The record's "MLII" signal fills channel II.
    if (recordLead == "MLII")
        return "II";
    for (const char* lead : studyLeads)
        if (strcasecmp(lead, recordLead.c_str()) == 0)
            return lead;
    // A name that matches no study lead comes back unchanged, so that record signal feeds no
    // channel.
    return recordLead;
}

}  // namespace

std::string mitdbRecord(const char* name)
{
    return std::string(ECG_DATA_DIR) + "/mitdb/" + name;
}

std::string ptbdbRecord(const char* name)
{
    return std::string(ECG_DATA_DIR) + "/ptbdb/" + name;
}

TErgoStudy* recordStudy(TErgoDatabase& db, const std::string& recordPath, double seconds, int repeat)
{
    wfdb::Record source = wfdb::readRecord(recordPath, false);
    const int rate = static_cast<int>(source.rate());
    // The stretch is clamped to the record: 10 s at 360 Hz asks for 3600 samples, but a record of
    // 2000 samples yields 2000.
    const long long stretch = std::min<long long>(static_cast<long long>(seconds * rate), source.length());

    // The 13-lead record the unit would have sent.
    wfdb::Record record;
    record.name = source.name;
    record.path = source.path;
    record.header = source.header;
    record.header.signalCount = 13;
    record.header.signals.clear();
    for (const char* lead : studyLeads) {
        std::size_t from = source.samples.size();
        // When several record signals map to one lead, the last wins. When none match, from stays
        // at size(), which selects the baseline fill below.
        for (std::size_t s = 0; s < source.samples.size(); ++s)
            if (studyLeadOf(source.header.signals[s].description) == lead)
                from = s;
        // Every channel takes the first record signal's format (gain, baseline), so toMillivolts
        // later scales all channels alike.
        wfdb::SignalSpec signalFormat = source.header.signals[0];
        signalFormat.description = lead;
        signalFormat.hasChecksum = false;
        std::vector<int> samples;
        samples.reserve(static_cast<std::size_t>(stretch * repeat));
        for (int r = 0; r < repeat; ++r)
            for (long long i = 0; i < stretch; ++i)
                samples.push_back(from < source.samples.size() ? source.samples[from][static_cast<std::size_t>(i)]
                                                               : signalFormat.baseline);
        record.header.signals.push_back(signalFormat);
        record.samples.push_back(std::move(samples));
    }
    // For example, 3600 samples repeated twice gives 7200.
    record.header.sampleCount = stretch * repeat;

    // The surname's prefix comes only from whether the path contains "ptbdb".
    const std::string surname =
        (recordPath.find("ptbdb") != std::string::npos ? "PTB " : "MIT-BIH ") + source.name;
    TErgoDatabase::PatientData patient;
    setField(patient.name, "Registro");
    setField(patient.surname, surname);
    setField(patient.gender, "M");
    db.addPatient(patient);
    TErgoDatabase::StudyData data;
    setField(data.studyDateTime, "20261214081500");
    setField(data.recordingDateTime, "20261214082000");
    setField(data.ECGSamplingRate, std::to_string(unitRate));
    setField(data.ECGChannels, "13");
    setField(data.ECGResolution, "12");
    setField(data.ECGGainMin, "-9.09");
    setField(data.ECGGainMax, "9.09");
    setField(data.protocolType, "ECG");
    TErgoStudy* study = db.createStudy(data);
    study->setPatientId(patient.id);
    study->setProperty("patient/name", "Registro");
    study->setProperty("patient/surname", surname);

    // The signal at the unit's rate, in its passes of 1/15 s.
    std::vector<std::vector<short>> codes;
    // The length at the unit's rate: 7200 samples at 360 Hz become 16000 at 800 Hz.
    long long length = record.length() * unitRate / rate;
    for (std::size_t c = 0; c < 13; ++c) {
        std::vector<short> lead(static_cast<std::size_t>(length), 0);
        const wfdb::SignalSpec& signalFormat = record.header.signals[c];
        // A channel left at its baseline throughout skips resampling and stays all zero codes.
        if (std::any_of(record.samples[c].begin(), record.samples[c].end(), [&](int v) { return v != signalFormat.baseline; })) {
            std::vector<double> millivolts;
            millivolts.reserve(record.samples[c].size());
            for (int v : record.samples[c])
                millivolts.push_back(static_cast<double>(acquisition_scale::toMillivolts(v, signalFormat)));
            const std::vector<double> resampled = resampleLooped(millivolts, rate, unitRate);
            // Bounded by both sizes, so a short resample leaves zeros at the end.
            for (std::size_t i = 0; i < lead.size() && i < resampled.size(); ++i)
                lead[i] = acquisition_scale::toCode(resampled[i]);
        }
        codes.push_back(std::move(lead));
    }
    // Integer division: 800 / 15 gives 53 samples per pass.
    const long long chunk = unitRate / 15;
    const short* channels[13] = {};
    for (long long at = 0; at < length; at += chunk) {
        // The last pass takes what remains: 16000 samples make 301 passes of 53 (15953) and one of
        // 47.
        const int n = static_cast<int>(std::min(chunk, length - at));
        for (std::size_t c = 0; c < 13; ++c)
            channels[c] = codes[c].data() + at;
        study->getSignal()->appendChannelData(reinterpret_cast<const void* const*>(channels), n);
    }

    // Every lead was acquired from the start to the end of the recording.
    float started[13] = {};
    float stopped[13];
    for (float& t : stopped)
        t = static_cast<float>(static_cast<double>(length) / unitRate);
    study->getSignal()->setChannelTimes(started, stopped);

    // The beats, as the engine's beat list receives them. The detector reads
    // the record at its own rate (it presents every signal at 250 Hz); beat
    // times are seconds, the same on the study's signal.
    TRawFileBeatList* beats = study->getBeatList();
    online_detection::detectBeats(record, [&](TBeatList& found) {
        TBeat beat;
        for (int i = 0; i < found.getCount(); ++i)
            if (found.getBeat(i, beat)) {
                // Each beat is numbered by the list's current count before it is appended, so
                // indices follow arrival order across callbacks.
                beat.setIndex(beats->getCount(), study->getSignal());
                beats->addBeat(beat);
            }
    });

    // The study is saved and returned still open, so the caller owns its closing.
    study->setStatus(PROCESSED_STUDY);
    db.saveStudy(study);
    return study;
}
