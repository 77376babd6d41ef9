/*
 * Reads and writes a study's XML with pugixml: the study file (record, protocol, risk factors,
 * results and lead windows) and the XML header at the start of an ECG signal file. Each writer
 * appends children to a node its caller made, and each reader takes the node back into the
 * matching data structure, using the same element names and word tables in both directions, so a
 * change to a table or to STUDY_FIELD renames elements on both sides. File functions load bytes
 * through loadDocument or loadEcgHeader and run the readers inside readingFile, which reports any
 * TextError from them under the file's path. Whole-file writes go through writeFileAtomically.
 */
#include "study/StudyXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

#include "analysis/TEventList.h"
#include "analysis/TTrend.h"
#include "analysis/TValue.h"
#include "analysis/TValueArray.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedRead.h"
#include "platform/CNumber.h"
#include "platform/TextError.h"
#include "study/FileLimits.h"
#include "study/FixedText.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoResultSet.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/XmlFile.h"

namespace StudyXml {
namespace {

using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;
using EcgChannelsData = TErgoDatabase::EcgChannelsData;

// Only this many bytes from the start of a signal file are read as its XML header.
constexpr int ecgHeaderSize = 4096;

// ---- texts and numbers ----

[[noreturn]] void notAnInteger(const std::string& text)
{
    // Used by integerOf and, through it, by integerAttribute, so a present but malformed number
    // stops the whole read rather than falling back.
    throw TextError("'" + text + "' is not a valid integer value");
}

// Strict: text that readDecimalInt rejects throws, as used for risk-factor states and the ECG
// header's patientID.
std::int32_t integerOf(const std::string& text)
{
    std::int32_t v = 0;
    if (!readDecimalInt(text, v))
        notAnInteger(text);
    return v;
}

// Lenient counterpart: malformed or empty text gives the fallback, for fields whose absence is
// normal.
std::int32_t integerOr(const std::string& text, std::int32_t fallback)
{
    std::int32_t v = 0;
    return readDecimalInt(text, v) ? v : fallback;
}

// An attribute read as an integer; absent gives the fallback.
std::int32_t integerAttribute(pugi::xml_node e, const char* name, std::int32_t absent)
{
    // An absent attribute gives the fallback, but one that is present and malformed goes to
    // integerOf and throws.
    pugi::xml_attribute a = e.attribute(name);
    return a ? integerOf(a.value()) : absent;
}

// Gathers text and CDATA of every nested element in document order, so markup inside a field is
// flattened into one string; comments and processing instructions are skipped.
std::string textContent(pugi::xml_node n)
{
    std::string s;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            s += c.value();
        else if (c.type() == pugi::node_element)
            s += textContent(c);
    }
    return s;
}

// find_node searches every descendant depth-first, not just direct children, so the first element
// of that name anywhere below wins, even one nested inside another element.
pugi::xml_node firstBelow(pugi::xml_node e, const char* name)
{
    return e.find_node([name](pugi::xml_node n) {
        return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0;
    });
}

// A missing element and an empty one both read as the empty string.
std::string childText(pugi::xml_node e, const char* name)
{
    pugi::xml_node n = firstBelow(e, name);
    return n ? textContent(n) : std::string();
}

void addText(pugi::xml_node e, const char* name, const std::string& text)
{
    // The text goes in as one pcdata node, so the document's serializer escapes it on output.
    e.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

// Up to limit blank-separated C numbers of a text.
std::vector<double> numbersOf(const std::string& text, std::int64_t limit)
{
    // The limit stops reading early, so a limit of zero or less reads nothing and a text longer
    // than its count is not read past it.
    std::vector<double> out;
    std::istringstream in(text);
    std::string token;
    while (static_cast<std::int64_t>(out.size()) < limit && in >> token)
        out.push_back(readCNumber(token));
    return out;
}

// Every number is followed by a space, including the last; numbersOf splits on blanks, so the
// trailing one reads back harmlessly.
std::string numberList(std::int32_t count, const std::function<double(std::int32_t)>& value)
{
    std::string s;
    for (std::int32_t i = 0; i < count; ++i)
        s += formatCNumber("%g", value(i)) + " ";
    return s;
}

// The shortest text that reads back as the same float, with a point.
std::string floatText(float v)
{
    // Tries 6, 7 and 8 significant digits and keeps the first that strtof turns back into the same
    // float; for 0.1f, "%.6g" gives "0.1", which reads back equal and is returned.
    for (int digits = 6; digits < 9; ++digits) {
        std::string s = formatCNumber(("%." + std::to_string(digits) + "g").c_str(), v);
        if (std::strtof(s.c_str(), nullptr) == v)
            return s;
    }
    // Nine significant digits always round-trip a float, so this ends the search.
    return formatCNumber("%.9g", v);
}

// A time of the channel list: a point or a comma as the decimal separator,
// the whole text a number; the fallback otherwise.
float channelTime(const std::string& text, float fallback)
{
    // Example: " 1,5 " trims to "1,5", the comma becomes a point and from_chars reads 1.5; "+2"
    // loses its plus, which from_chars does not accept, and reads as 2.
    std::string t = trimmedText(text);
    for (char& c : t)
        if (c == ',')
            c = '.';
    if (!t.empty() && t.front() == '+')
        t.erase(0, 1);
    double v = 0.0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // Rejects empty text, trailing characters, overflow and infinite or NaN results; "1.5s" gives
    // the fallback.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v))
        return fallback;
    return static_cast<float>(v);
}

// ---- words ----

const char* const statusWords[] = {"NEW_STUDY", "ACQUIRED_STUDY", "PROCESSED_STUDY"};
// The index of each word is the enum value written and read; wordOf and valueOf map between them,
// so reordering a table changes the meaning of stored files.
const char* const typeWords[] = {"TREADMILL", "ERGOMETER", "ECG", "GENERIC"};
const char* const modeWords[] = {"STAGE", "RAMP"};
const char* const phaseWords[] = {"REST", "EXERCISE", "RECOVERY"};

template <std::size_t N>
const char* wordOf(const char* const (&words)[N], std::int32_t value)
{
    // Out-of-range values give null, and callers then omit the attribute or element instead of
    // writing a word.
    return value >= 0 && static_cast<std::size_t>(value) < N ? words[value] : nullptr;
}

template <std::size_t N>
int valueOf(const char* const (&words)[N], const std::string& word)
{
    // Unknown or empty words give -1; each reader then leaves the current value of the field
    // unchanged.
    for (std::size_t i = 0; i < N; ++i)
        if (word == words[i])
            return static_cast<int>(i);
    return -1;
}

// ---- the study record ----

struct StudyText {
    // The element name, an accessor giving a FieldRef to the matching member, and whether the text
    // is trimmed when written.
    const char* element;
    FieldRef (*field)(StudyData&);
    bool trim;
};

// The member name is stringized as the element name, so a member and its XML element always share
// a name.
#define STUDY_FIELD(name, trim) StudyText{#name, [](StudyData& d) { return fieldRef(d.name); }, trim}

// Child elements after patientId and status, in the order they are written.
const StudyText studyTexts[] = {
    STUDY_FIELD(studyDateTime, false),      STUDY_FIELD(recordingDateTime, false),
    STUDY_FIELD(ECGSampleFormat, false),    STUDY_FIELD(ECGSamplingRate, false),
    STUDY_FIELD(ECGChannels, false),        STUDY_FIELD(ECGResolution, false),
    STUDY_FIELD(ECGGainMin, false),         STUDY_FIELD(ECGGainMax, false),
    STUDY_FIELD(HeartAxis, true),           STUDY_FIELD(patientAge, true),
    STUDY_FIELD(patientWeight, true),       STUDY_FIELD(patientHeight, true),
    STUDY_FIELD(patientTrainingZoneMax, true), STUDY_FIELD(patientTrainingZoneSubMax, true),
    STUDY_FIELD(institutionName, true),     STUDY_FIELD(doctorName, true),
    STUDY_FIELD(referringDoctorName, true), STUDY_FIELD(treatment, true),
    STUDY_FIELD(indication, true),          STUDY_FIELD(comments, true),
    STUDY_FIELD(conclusion, true),
};
#undef STUDY_FIELD

// The record; a whole conclusion, when given and cut in the record,
// replaces the record's copy.
void writeStudyRecord(pugi::xml_node e, const StudyData& data, const std::string* wholeConclusion)
{
    // A copy is needed because the accessors take a non-const StudyData.
    StudyData copy = data;
    // The study id is an attribute; patientId and status come first as children, ahead of the
    // table's fields.
    e.append_attribute("id") = std::to_string(data.id).c_str();
    addText(e, "patientId", std::to_string(data.patientId));
    // A status outside the word table writes no status element at all.
    if (const char* word = wordOf(statusWords, data.status))
        addText(e, "status", word);
    for (const StudyText& t : studyTexts) {
        const FieldRef field = t.field(copy);
        // When the record's field holds the cut copy of the whole conclusion (cutText at
        // field.size - 1 equals the stored text), the whole one is written instead, so a
        // conclusion longer than the field survives a save.
        std::string text = field.text();
        // Only where the record holds the cut copy of that very text.
        if (wholeConclusion && std::strcmp(t.element, "conclusion") == 0 && wholeConclusion->size() >= field.size &&
            cutText(*wholeConclusion, field.size - 1) == text)
            text = *wholeConclusion;
        // Only the fields flagged true are trimmed; the date, time and ECG fields are written
        // exactly as stored.
        addText(e, t.element, t.trim ? trimmedText(text) : text);
    }
    // Last, and only when there is one: a record of a study that has none
    // is written as before, and a reader that knows no token passes it by.
    if (const std::string token = fieldText(copy.creationToken); !token.empty())
        addText(e, "creationToken", token);
}

// ---- the patient record ----

struct PatientText {
    // Same shape as StudyText without a trim flag: every patient field is trimmed when written and
    // stored untrimmed when read.
    const char* element;
    FieldRef (*field)(PatientData&);
};

// As with STUDY_FIELD, each member name is its element name.
#define PATIENT_FIELD(name) PatientText{#name, [](PatientData& d) { return fieldRef(d.name); }}

const PatientText patientTexts[] = {
    PATIENT_FIELD(name),     PATIENT_FIELD(surname),        PATIENT_FIELD(gender),
    PATIENT_FIELD(birthDate), PATIENT_FIELD(personID),      PATIENT_FIELD(hospitalID),
    PATIENT_FIELD(socialSecurity), PATIENT_FIELD(address),  PATIENT_FIELD(city),
    PATIENT_FIELD(state),    PATIENT_FIELD(phoneNumber),
};
#undef PATIENT_FIELD

// ---- results ----

const char* elementOf(ResultKind kind)
{
    // Each result kind has its own element name; readResult checks the element against it before
    // reading.
    switch (kind) {
    case ResultKind::VALUE: return "valueResult";
    case ResultKind::VALUE_ARRAY: return "valueArrayResult";
    case ResultKind::EVENT: return "eventResult";
    case ResultKind::EVENT_LIST: return "eventListResult";
    case ResultKind::TREND: return "trendResult";
    }
    // A kind outside the switch gets no element: writeResult then writes nothing and readResult
    // reads nothing.
    return nullptr;
}

void readResults(pugi::xml_node resultSet, TErgoResultSet& results)
{
    // Non-element children such as comments or text are skipped.
    for (pugi::xml_node e = resultSet.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element)
            continue;
        // Results are matched by their name attribute; a name the set does not hold is passed by,
        // and readResult still requires the element kind to match.
        if (TResult* r = results.getResult(e.attribute("name").value()))
            readResult(e, *r);
    }
}

// ---- files ----

// The parsed document; false when the bytes are not XML.
bool parseDocument(const std::string& bytes, const std::string& fileName, pugi::xml_document& doc)
{
    // Only TextError is turned into false, so a parse failure reads like a missing file to the
    // caller.
    try {
        parseXmlFile(doc, bytes, fileName);
        return true;
    } catch (const TextError&) {
        return false;
    }
}

// The parsed file; false when it is missing, unreadable or not XML. A file
// too large to be a study's is refused aloud: the open names it.
bool loadDocument(const FolderFile& file, pugi::xml_document& doc)
{
    // readWholeFile caps the read at the study-file limit.
    std::optional<std::string> bytes;
    try {
        bytes = readWholeFile(file, FileLimits::studyFile);
    } catch (const FileTooLarge&) {
        // Rethrown ahead of the TextError handler, so a too-large file reaches the caller instead
        // of reading as missing.
        throw;
    } catch (const TextError&) {
        return false;
    }
    // An empty optional, which readWholeFile gives when nothing could be read, also yields false.
    return bytes && parseDocument(*bytes, file.path(), doc);
}

// Runs a reader over a parsed file; its faults name the file.
template <typename F>
void readingFile(const std::string& fileName, F reader)
{
    // Wraps readers that may throw TextError, as integerOf and readResult do, and rethrows through
    // throwBadFile with the file's path.
    try {
        reader();
    } catch (const TextError& e) {
        throwBadFile(fileName, e.what());
    }
}

bool loadEcgHeader(const FolderFile& signalFile, pugi::xml_document& doc)
{
    try {
        // The header alone: a recording may run to gigabytes after it.
        std::optional<std::string> bytes = readFileHead(signalFile, ecgHeaderSize);
        if (!bytes)
            return false;
        // The header ends at its first NUL byte; bytes after it in the 4096 are not XML. With no
        // NUL the whole head is parsed, and a header cut mid-element then fails to parse and gives
        // false.
        std::string header = std::move(*bytes);
        header.resize(strnlen(header.c_str(), header.size()));
        parseXmlFile(doc, header, signalFile.path());
        return true;
    } catch (const TextError&) {
        return false;
    }
}

pugi::xml_node firstChildElement(pugi::xml_node e, const char* name)
{
    // Tolerates a null parent, so lookups like the ECG channel list can be chained without checks
    // in between.
    return e ? e.child(name) : pugi::xml_node();
}

} // namespace

void writeStudyData(pugi::xml_node element, const StudyData& data)
{
    // Without a whole conclusion, the conclusion field is written as stored.
    writeStudyRecord(element, data, nullptr);
}

void readStudyData(pugi::xml_node element, StudyData& out)
{
    // An absent id reads as 0; a malformed one throws through integerOf.
    out.id = integerAttribute(element, "id", 0);
    // Unlike id, a malformed patientId quietly becomes 0.
    out.patientId = integerOr(childText(element, "patientId"), 0);
    // An unknown status word leaves the previous status in place.
    if (int status = valueOf(statusWords, childText(element, "status")); status >= 0)
        out.status = status;
    for (const StudyText& t : studyTexts) {
        std::string text = childText(element, t.element);
        // A number too long for its field would be cut to another number,
        // which every message about it would then show: it is marked as cut.
        const FieldRef field = t.field(out);
        // Example: with a field of size 8, an ECGChannels text of 8 or more characters is cut at 4
        // and given three dots, so the field holds a visibly cut value rather than a different
        // number. ECGSampleFormat is not a number and is left to field.set.
        if (text.size() >= field.size && std::string_view(t.element).substr(0, 3) == "ECG" &&
            std::strcmp(t.element, "ECGSampleFormat") != 0)
            text = cutText(text, field.size - 4) + "...";
        field.set(text);
    }
    // Read from anywhere below the record; missing gives an empty token, matching a record written
    // without one.
    setField(out.creationToken, childText(element, "creationToken"));
    pugi::xml_node protocol = firstBelow(element, "protocol");
    // The protocol type is copied only when the protocol element has some attribute; if type
    // itself is missing, the field is set to the empty attribute value.
    if (protocol && protocol.first_attribute())
        setField(out.protocolType, protocol.attribute("type").value());
}

void writePatientData(pugi::xml_node element, const PatientData& data)
{
    // A copy because the accessors take a non-const PatientData.
    PatientData copy = data;
    element.append_attribute("id") = std::to_string(data.id).c_str();
    for (const PatientText& t : patientTexts)
        addText(element, t.element, trimmedText(t.field(copy).text()));
}

void readPatientData(pugi::xml_node element, PatientData& out)
{
    // As for the study, a present but malformed id throws.
    out.id = integerAttribute(element, "id", 0);
    // Missing elements set their fields to empty text.
    for (const PatientText& t : patientTexts)
        t.field(out).set(childText(element, t.element));
}

namespace {

// A lead's list of windows: pairs of start and stop, in order and apart,
// only the last open; none when the list holds fewer than `least` windows
// or any of it is not so.
std::vector<TLeadWindow> windowList(const std::string& text, std::size_t least)
{
    // Example with least 1: "0 5 6 -1" gives windows {0,5} and {6,-1}, the last left open; "0 5 4
    // 8" fails because 4 starts before the previous stop 5, and "0 5 6" fails for an odd count.
    std::vector<float> times;
    std::istringstream in(text);
    // A window takes at least four characters: no more than the text holds.
    for (std::string word; in >> word && times.size() <= text.size() / 2;) {
        // Any word that is not a number makes the whole list empty, not just that window.
        const float t = channelTime(word, std::nanf(""));
        if (std::isnan(t))
            return {};
        times.push_back(t);
    }
    if (times.size() < 2 * least || times.size() % 2 != 0)
        return {};
    std::vector<TLeadWindow> windows;
    for (std::size_t k = 0; k < times.size(); k += 2) {
        const TLeadWindow w{times[k], times[k + 1]};
        const bool last = k + 2 == times.size();
        // Every start must be non-negative, every window but the last must have stop after start,
        // and no window may start before the previous one stops.
        if (w.start < 0 || (!last && !(w.stop > w.start)) || (!windows.empty() && w.start < windows.back().stop))
            return {};
        windows.push_back(w);
    }
    return windows;
}

// Windows are joined by single spaces with start and stop as round-trip float text, the form
// windowList reads back.
std::string windowText(const std::vector<TLeadWindow>& windows)
{
    std::string list;
    for (const TLeadWindow& w : windows)
        list += (list.empty() ? "" : " ") + floatText(w.start) + " " + floatText(w.stop);
    return list;
}

}  // namespace

void writeChannelList(pugi::xml_node element, const EcgChannelsData& data)
{
    // Only up to maxChannels entries are written, though the count attribute keeps the stored
    // value, out of range or not.
    const int n = std::clamp<int>(data.count, 0, EcgChannelsData::maxChannels);
    element.append_attribute("count") = std::to_string(data.count).c_str();
    for (int i = 0; i < n; ++i) {
        pugi::xml_node c = element.append_child("channel");
        c.append_attribute("id") = std::to_string(data.id[i]).c_str();
        c.append_attribute("name") = data.name[i].c_str();
        const std::vector<TLeadWindow>& windows = data.windows[i];
        // With fewer than two windows, the stored started and stopped are written and no windows
        // element, matching readChannelList's demand for at least two.
        if (windows.size() < 2) {
            addText(c, "started", floatText(data.started[i]));
            addText(c, "stopped", floatText(data.stopped[i]));
            continue;
        }
        // The span from the first start to the last stop (open: a stop
        // before the start), then every window as start and stop.
        addText(c, "started", floatText(windows.front().start));
        // An open last window is written as a stopped time of -1, before any start.
        addText(c, "stopped", floatText(windows.back().open() ? -1.0f : windows.back().stop));
        addText(c, "windows", windowText(windows));
    }
}

void writeLeadWindows(pugi::xml_node element, const LeadWindowLists& windows)
{
    // The lead id is the list index; an empty list still gets an element with empty text.
    for (std::size_t c = 0; c < windows.size(); ++c) {
        pugi::xml_node lead = element.append_child("lead");
        lead.append_attribute("id") = std::to_string(c).c_str();
        lead.append_child(pugi::node_pcdata).set_value(windowText(windows[c]).c_str());
    }
}

LeadWindowLists readLeadWindows(pugi::xml_node element)
{
    LeadWindowLists windows;
    for (pugi::xml_node lead = element.child("lead"); lead; lead = lead.next_sibling("lead")) {
        // A missing or malformed id becomes -1 and the lead is skipped.
        const std::int32_t id = integerOr(lead.attribute("id").value(), -1);
        // No more leads than a signal has channels.
        if (id < 0 || id >= 16)
            continue;
        // The list grows to the highest id seen; leads between stay empty lists, and a repeated id
        // replaces the earlier one.
        if (windows.size() <= static_cast<std::size_t>(id))
            windows.resize(static_cast<std::size_t>(id) + 1);
        // A single window is enough for a lead here, unlike the channel list of a header.
        windows[static_cast<std::size_t>(id)] = windowList(textContent(lead), 1);
    }
    return windows;
}

void readChannelList(pugi::xml_node element, EcgChannelsData& out)
{
    // The count is taken from the attribute as given and narrowed to 16 bits; it is not checked
    // against the channel elements that follow.
    out.count = static_cast<std::int16_t>(integerAttribute(element, "count", 0));
    int i = 0;
    // At most maxChannels channels are read; extra elements are ignored.
    for (pugi::xml_node c = element.child("channel"); c && i < EcgChannelsData::maxChannels;
         c = c.next_sibling("channel"), ++i) {
        // A missing id defaults to the channel's position.
        out.id[i] = static_cast<std::int16_t>(integerAttribute(c, "id", i));
        out.name[i] = c.attribute("name").value();
        // Missing or unreadable times default to 0 for the start and 10 for the stop.
        out.started[i] = channelTime(childText(c, "started"), 0.0f);
        out.stopped[i] = channelTime(childText(c, "stopped"), 10.0f);
        // A header's list holds at least two windows; a lead of one has
        // its started and stopped alone.
        out.windows[i] = windowList(childText(c, "windows"), 2);
    }
}

void writeProtocol(pugi::xml_node element, const TErgoProtocol& protocol)
{
    // The numeric type selects the stage parameters below: 0 and 1 are TREADMILL and ERGOMETER, by
    // their positions in typeWords.
    const auto type = static_cast<std::int32_t>(protocol.getType());
    if (const char* word = wordOf(typeWords, type))
        element.append_attribute("type") = word;
    if (const char* word = wordOf(modeWords, static_cast<std::int32_t>(protocol.getMode())))
        element.append_attribute("mode") = word;
    element.append_attribute("name") = protocol.getName().c_str();
    element.append_attribute("stageCount") = std::to_string(protocol.getStageCount()).c_str();
    addText(element, "autoPrint", protocol.getAutoPrint() ? "1" : "0");
    // The stage count is written both as an attribute and by the number of stage elements;
    // readProtocol uses only the elements.
    for (std::int32_t i = 0; i < protocol.getStageCount(); ++i) {
        const TErgoProtocolStage& s = protocol.getStage(i);
        pugi::xml_node e = element.append_child("stage");
        // The 1-based order is written for readers of the file; readProtocol ignores it and keeps
        // document order.
        e.append_attribute("order") = std::to_string(i + 1).c_str();
        const char* phase = wordOf(phaseWords, static_cast<std::int32_t>(s.getPhase()));
        // An unknown phase writes an empty element, which valueOf reads back as -1 and leaves the
        // default phase.
        addText(e, "phase", phase ? phase : "");
        addText(e, "duration", formatCNumber("%.1f", s.getDuration()));
        // Each parameter is written in its default units with one decimal, and readProtocol reads
        // it back in the same units.
        auto parameter = [&](const char* name) {
            addText(e, name, formatCNumber("%.1f", s.getParameter(name, TErgoProtocolStage::getDefaultUnits(name))));
        };
        // ECG and GENERIC protocols write no stage parameters.
        if (type == 0) {
            parameter("speed");
            parameter("incline");
        } else if (type == 1) {
            parameter("workload");
        }
        addText(e, "comment", s.getComment());
        addText(e, "printStage", s.getPrintStage() ? "1" : "0");
        addText(e, "stageVisible", s.getStageVisible() ? "1" : "0");
        addText(e, "takeBP", s.getTakeBP() ? "1" : "0");
    }
}

bool readProtocolType(const std::string& word, ProtocolType& type)
{
    const int value = valueOf(typeWords, word);
    if (value < 0)
        return false;
    type = static_cast<ProtocolType>(value);
    return true;
}

void readProtocol(pugi::xml_node element, TErgoProtocol& out)
{
    // Type and mode change only for known words; otherwise the protocol keeps what it had.
    if (int type = valueOf(typeWords, element.attribute("type").value()); type >= 0)
        out.setType(static_cast<ProtocolType>(type));
    if (int mode = valueOf(modeWords, element.attribute("mode").value()); mode >= 0)
        out.setMode(static_cast<ProtocolMode>(mode));
    // A missing autoPrint reads as off, while the stage flags below default to on.
    out.setAutoPrint(integerOr(childText(element, "autoPrint"), 0) != 0);
    if (pugi::xml_attribute name = element.attribute("name"))
        out.setName(name.value());

    // Existing stages are dropped first, so reading replaces the protocol's stages rather than
    // adding to them.
    out.clearStages();
    for (pugi::xml_node e = element.child("stage"); e; e = e.next_sibling("stage")) {
        // Each stage is inserted at the end, keeping document order.
        TErgoProtocolStage& s = out.insertStage(out.getStageCount());
        if (int phase = valueOf(phaseWords, childText(e, "phase")); phase >= 0)
            s.setPhase(static_cast<StagePhase>(phase));
        s.setDuration(readCNumber(childText(e, "duration")));
        auto parameter = [&](const char* name) {
            s.setParameter(name, readCNumber(childText(e, name)), TErgoProtocolStage::getDefaultUnits(name));
        };
        // The type decides which parameters are read, after type has been set from this element.
        if (out.getType() == ProtocolType::TREADMILL) {
            parameter("speed");
            parameter("incline");
        } else if (out.getType() == ProtocolType::ERGOMETER) {
            parameter("workload");
        }
        s.setComment(childText(e, "comment"));
        // A missing or malformed flag defaults to 1, so the stage is printed, visible and takes
        // blood pressure.
        s.setPrintStage(integerOr(childText(e, "printStage"), 1) != 0);
        s.setStageVisible(integerOr(childText(e, "stageVisible"), 1) != 0);
        s.setTakeBP(integerOr(childText(e, "takeBP"), 1) != 0);
    }
}

void writeRiskFactors(pugi::xml_node element, const std::vector<RiskFactorData>& factors)
{
    // State is written as a decimal integer; readRiskFactors reads it strictly.
    for (const RiskFactorData& f : factors) {
        pugi::xml_node e = element.append_child("riskFactor");
        e.append_attribute("name") = f.name.c_str();
        addText(e, "state", std::to_string(f.state));
        addText(e, "comment", f.comment);
    }
}

void readRiskFactors(pugi::xml_node element, std::vector<RiskFactorData>& out)
{
    // Factors are appended to out without clearing it first.
    for (pugi::xml_node e = element.child("riskFactor"); e; e = e.next_sibling("riskFactor")) {
        RiskFactorData f;
        f.name = e.attribute("name").value();
        // A missing or malformed state throws, which readingFile reports as a bad file.
        f.state = integerOf(childText(e, "state"));
        f.comment = childText(e, "comment");
        out.push_back(f);
    }
}

void writeResult(pugi::xml_node resultSet, const std::string& name, const TResult& result)
{
    // Unknown kinds are skipped, leaving no element for that result.
    const char* elementName = elementOf(result.getKind());
    if (!elementName)
        return;
    pugi::xml_node e = resultSet.append_child(elementName);
    e.append_attribute("name") = name.c_str();
    // Numbers are written with "%g", so each keeps six significant digits.
    auto number = [&](const char* attribute, double v) {
        e.append_attribute(attribute) = formatCNumber("%g", v).c_str();
    };
    switch (result.getKind()) {
    case ResultKind::VALUE:
        // The static casts rely on getKind matching the concrete class.
        number("value", static_cast<const TValue&>(result).getValue());
        break;
    case ResultKind::VALUE_ARRAY: {
        const auto& a = static_cast<const TValueArray&>(result);
        e.append_attribute("count") = std::to_string(a.getCount()).c_str();
        // The count is written as an attribute and the values as one blank-separated list.
        addText(e, "values", numberList(a.getCount(), [&](std::int32_t i) {
                    return a.getValue(static_cast<std::uint32_t>(i));
                }));
        break;
    }
    case ResultKind::EVENT: {
        const auto& ev = static_cast<const TEvent&>(result);
        number("timestamp", ev.timestamp);
        number("duration", ev.duration);
        number("value", ev.value);
        break;
    }
    case ResultKind::EVENT_LIST: {
        const auto& l = static_cast<const TEventList&>(result);
        e.append_attribute("count") = std::to_string(l.getCount()).c_str();
        addText(e, "timestamps", numberList(l.getCount(), [&](std::int32_t i) { return l.getEvent(i).timestamp; }));
        addText(e, "durations", numberList(l.getCount(), [&](std::int32_t i) { return l.getEvent(i).duration; }));
        addText(e, "values", numberList(l.getCount(), [&](std::int32_t i) { return l.getEvent(i).value; }));
        break;
    }
    case ResultKind::TREND: {
        const auto& t = static_cast<const TTrend&>(result);
        e.append_attribute("count") = std::to_string(t.getCount()).c_str();
        addText(e, "timestamps", numberList(t.getCount(), [&](std::int32_t i) { return t.getX(i); }));
        addText(e, "values", numberList(t.getCount(), [&](std::int32_t i) { return t.getY(i); }));
        break;
    }
    }
}

void readResult(pugi::xml_node element, TResult& result)
{
    // An element of another kind than the result is not read into it.
    const char* expected = elementOf(result.getKind());
    // An element whose name does not match the result's kind leaves the result unchanged.
    if (!expected || std::strcmp(element.name(), expected) != 0)
        return;
    auto number = [&](const char* attribute) { return readCNumber(element.attribute(attribute).value()); };
    switch (result.getKind()) {
    case ResultKind::VALUE:
        static_cast<TValue&>(result).setValue(number("value"));
        break;
    case ResultKind::VALUE_ARRAY: {
        auto& a = static_cast<TValueArray&>(result);
        // A missing count attribute reads as 0, giving an empty array.
        const std::int32_t count = integerAttribute(element, "count", 0);
        const std::string text = childText(element, "values");
        // Every stored value takes two characters at least, so a larger
        // count is corrupt and must not size the array.
        if (count < 0 || static_cast<std::size_t>(count) > text.size())
            throw TextError("impossible count " + std::to_string(count) + " of <valueArrayResult name=\"" +
                            element.attribute("name").value() + "\">");
        // The array is sized to the count first, so fewer numbers in the text leave the rest at
        // whatever setCount gives.
        a.setCount(count);
        std::vector<double> values = numbersOf(text, count);
        for (std::size_t i = 0; i < values.size(); ++i)
            a.setValue(static_cast<std::uint32_t>(i), values[i]);
        break;
    }
    case ResultKind::EVENT:
        static_cast<TEvent&>(result).set(number("timestamp"), number("duration"), number("value"));
        break;
    case ResultKind::EVENT_LIST: {
        auto& l = static_cast<TEventList&>(result);
        const std::int32_t count = integerAttribute(element, "count", 0);
        // Each list is limited to the length of the one before, so t, d and v index together: with
        // a count of 3, timestamps "1 2 3", durations "4 5" and values "6 7 8", two events are
        // added.
        std::vector<double> t = numbersOf(childText(element, "timestamps"), count);
        std::vector<double> d = numbersOf(childText(element, "durations"), static_cast<std::int64_t>(t.size()));
        std::vector<double> v = numbersOf(childText(element, "values"), static_cast<std::int64_t>(d.size()));
        // Events are appended to the list, not replacing any it already holds.
        for (std::size_t i = 0; i < v.size(); ++i) {
            TEvent ev(0, "");
            ev.set(t[i], d[i], v[i]);
            l.addEvent(ev);
        }
        break;
    }
    case ResultKind::TREND: {
        auto& tr = static_cast<TTrend&>(result);
        const std::int32_t count = integerAttribute(element, "count", 0);
        std::vector<double> x = numbersOf(childText(element, "timestamps"), count);
        // Limited to the timestamps read, so a point is added only where both x and y exist.
        std::vector<double> y = numbersOf(childText(element, "values"), static_cast<std::int64_t>(x.size()));
        for (std::size_t i = 0; i < y.size(); ++i)
            tr.addPoint(x[i], y[i]);
        break;
    }
    }
}

void writeStudyFile(const FolderFile& file, const StudyData& data, TErgoStudy* study)
{
    // The text is built in full first, so a failure while building leaves the file untouched.
    writeFileAtomically(file, studyFileText(data, study));
}

std::string studyFileText(const StudyData& data, TErgoStudy* study)
{
    pugi::xml_document doc;
    startXmlDocument(doc);
    // The version attribute is written as 1.
    pugi::xml_node root = doc.append_child("ergoStudy");
    root.append_attribute("version") = "1";
    // Without a study only the record is written, with its conclusion as the field holds it.
    if (!study) {
        writeStudyRecord(root, data, nullptr);
    } else {
        // The study's conclusion property is passed so writeStudyRecord can write it whole where
        // the record holds its cut copy.
        const std::string conclusion = study->getProperty("conclusion");
        writeStudyRecord(root, data, &conclusion);
        writeProtocol(root.append_child("protocol"), *study->getProtocol());
        writeRiskFactors(root.append_child("riskFactorTable"), study->getRiskFactors());
        pugi::xml_node results = root.append_child("resultSet");
        TErgoResultSet& set = *study->getResultSet();
        // The set's name cursor walks all results; each is looked up by name and written under
        // that name.
        for (auto name = set.getFirstResultName(); name; name = set.getNextResultName())
            writeResult(results, *name, *set.getResult(*name));
        // Lead windows are written only when the study has a signal.
        if (const TSignal* signal = study->getSignal())
            writeLeadWindows(root.append_child("leadWindows"), leadWindowsOf(*signal));
    }
    return xmlFileText(doc);
}

bool readStudyFileWindows(const FolderFile& file, LeadWindowLists& out)
{
    pugi::xml_document doc;
    // A missing, unreadable or non-XML file gives false, as does a document with no leadWindows
    // element directly under its root.
    if (!loadDocument(file, doc))
        return false;
    pugi::xml_node windows = firstChildElement(doc.document_element(), "leadWindows");
    if (!windows)
        return false;
    out = readLeadWindows(windows);
    return true;
}

std::string studyFileTextWithWindows(const FolderFile& file, const LeadWindowLists& windows)
{
    // Unlike readStudyFileWindows, an unreadable file here throws with its path instead of giving
    // false.
    std::optional<std::string> bytes = readWholeFile(file, FileLimits::studyFile);
    if (!bytes)
        throw TextError("error reading file '" + file.path() + "'");
    pugi::xml_document doc;
    parseXmlFile(doc, *bytes, file.path());
    pugi::xml_node root = doc.document_element();
    // Every existing leadWindows element is removed, so the file ends up with exactly one, placed
    // last under the root.
    while (pugi::xml_node old = root.child("leadWindows"))
        root.remove_child(old);
    writeLeadWindows(root.append_child("leadWindows"), windows);
    return xmlFileText(doc);
}

void replaceStudyFileWindows(const FolderFile& file, const LeadWindowLists& windows)
{
    // The file is read, changed and written atomically in one call; the rest of its content is
    // carried over from the parse.
    writeFileAtomically(file, studyFileTextWithWindows(file, windows));
}

namespace {

void readStudyRecordOf(const pugi::xml_document& doc, const std::string& fileName, StudyData& out)
{
    // Faults in the record are reported under fileName.
    readingFile(fileName, [&] { readStudyData(doc.document_element(), out); });
    // The record's patientId is set to the study id read from the file, whatever the patientId
    // element held.
    out.patientId = out.id;
}

} // namespace

bool readStudyFileHead(const FolderFile& file, StudyData& out)
{
    // readStudyFileRecord gives false for a missing or non-XML file and throws for a malformed
    // record.
    if (!readStudyFileRecord(file, out))
        return false;
    // As in readStudyRecordOf, patientId is set to the study id.
    out.patientId = out.id;
    return true;
}

bool readStudyFileRecord(const FolderFile& file, StudyData& out)
{
    pugi::xml_document doc;
    if (!loadDocument(file, doc))
        return false;
    // Unlike readStudyFileHead, patientId is kept as read.
    readingFile(file.path(), [&] { readStudyData(doc.document_element(), out); });
    return true;
}

// Works on bytes already in memory; parse failure gives false instead of throwing.
bool readStudyRecord(const std::string& bytes, const std::string& fileName, StudyData& out)
{
    pugi::xml_document doc;
    if (!parseDocument(bytes, fileName, doc))
        return false;
    readStudyRecordOf(doc, fileName, out);
    return true;
}

// The study must not be null: its protocol, risk factors and result set are dereferenced.
bool readStudyFileBody(const FolderFile& file, TErgoStudy* study)
{
    pugi::xml_document doc;
    if (!loadDocument(file, doc))
        return false;
    readingFile(file.path(), [&] {
        // Each section is looked up anywhere in the document and read only when present, so a
        // record-only file leaves the study's parts as they were.
        if (pugi::xml_node protocol = firstBelow(doc, "protocol"))
            readProtocol(protocol, *study->getProtocol());
        if (pugi::xml_node factors = firstBelow(doc, "riskFactorTable"))
            readRiskFactors(factors, study->getRiskFactors());
        if (pugi::xml_node results = firstBelow(doc, "resultSet"))
            readResults(results, *study->getResultSet());
    });
    // The record's copy of the conclusion is cut to its field; the file
    // holds it whole.
    const std::string conclusion = trimmedText(childText(doc.document_element(), "conclusion"));
    // The property is set only when the conclusion is at least as long as the record's field, that
    // is, when the record could not hold it whole.
    if (conclusion.size() >= sizeof(StudyData::conclusion))
        study->setProperty("conclusion", conclusion);
    return true;
}

bool readEcgPatient(const FolderFile& signalFile, PatientData& out)
{
    pugi::xml_document doc;
    if (!loadEcgHeader(signalFile, doc))
        return false;
    // The header's root element holds the patient element and the patientID directly.
    pugi::xml_node root = doc.document_element();
    readingFile(signalFile.path(), [&] {
        if (pugi::xml_node patient = firstChildElement(root, "patient"))
            readPatientData(patient, out);
        // A missing or malformed patientID throws, reported under the signal file's path, even
        // when the patient element read.
        out.id = integerOf(childText(root, "patientID"));
    });
    return true;
}

bool readEcgChannels(const FolderFile& signalFile, EcgChannelsData& out)
{
    pugi::xml_document doc;
    if (!loadEcgHeader(signalFile, doc))
        return false;
    // The channel list must sit at root, ecg, channelList; the null-tolerant lookup returns an
    // empty node if any level is missing.
    pugi::xml_node list = firstChildElement(firstChildElement(doc.document_element(), "ecg"), "channelList");
    // A header without a channel list still gives true and leaves out untouched.
    if (list)
        readingFile(signalFile.path(), [&] { readChannelList(list, out); });
    return true;
}

} // namespace StudyXml
