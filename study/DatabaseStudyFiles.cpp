// The database's file set of a study: its signal, beats, classes,
// averages, events and report files made or opened, its signal header, and
// the temporary signal files of a reprocessing.
#include "study/TVclErgoDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "platform/CNumber.h"
#include "platform/TextError.h"
#include "signal/TChannel.h"
#include "study/DatabaseTrace.h"
#include "study/FixedText.h"
#include "study/IndexFiles.h"
#include "study/LeadWindows.h"
#include "study/SignalShape.h"
#include "study/StudyHandle.h"
#include "study/StudyRecordFields.h"
#include "study/StudyAnalyses.h"
#include "study/StudyXml.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TXmlFileErgoEventList.h"
#include "study/TXmlFileErgoReportData.h"
#include "study/XmlFile.h"

namespace {

const char* const leadNames[] = {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6", "CM5"};

} // namespace

long long TVclErgoDatabase::fileSize(const FolderFile& file)
{
    struct stat st;
    return file.status(st) ? static_cast<long long>(st.st_size) : -1;
}

bool TVclErgoDatabase::fileExists(const FolderFile& file) const
{
    const FolderFile::Folder folder = file.folder();
    return folder.fd() >= 0 && ::faccessat(folder.fd(), file.name().c_str(), R_OK, 0) == 0;
}

namespace {

// The file of the same study with another extension.
FolderFile siblingFile(const FolderFile& file, const char* extension)
{
    const std::string& name = file.name();
    return file.sibling(name.substr(0, std::min(name.find_last_of('.'), name.size())) + "." + extension);
}

// Where each lead of a stored signal recorded: the .study file's list of
// every window joined with the latest the signal header holds, bounded by
// the signal's length. A lead neither names keeps the signal's default.
void readLeadWindows(const FolderFile& fileName, TRawFileSignal<short>& signal)
{
    TErgoDatabase::EcgChannelsData channels;
    const bool headerRead = StudyXml::readEcgChannels(fileName, channels);
    LeadWindowLists kept;
    StudyXml::readStudyFileWindows(siblingFile(fileName, "study"), kept);
    for (int c = 0; c < std::min(signal.getChannelCount(), TErgoDatabase::EcgChannelsData::maxChannels); ++c) {
        std::vector<TLeadWindow> latest;
        if (headerRead)
            latest = channels.windows[c].empty() ? std::vector<TLeadWindow>{{channels.started[c], channels.stopped[c]}}
                                                 : channels.windows[c];
        const std::size_t k = static_cast<std::size_t>(c);
        if (k < kept.size() && !kept[k].empty())
            latest = joinedWindows(kept[k], latest);
        if (headerRead || !latest.empty())
            signal.getChannel(c)->setWindows(windowsWithin(latest, signal.getDuration()));
    }
}

} // namespace

TRawFileSignal<short>* TVclErgoDatabase::studySignal(const FolderFile& file, const StudyData& data, int mode,
                                                     StudyFileAccess* access)
{
    const SignalShape shape = signalShapeOf(data);
    auto signal = std::make_unique<TRawFileSignal<short>>(file, shape.channels, shape.samplingRate,
                                                          ecgHeaderSize, mode, access);
    if (mode == 0)
        readLeadWindows(file, *signal);
    signal->setAmplitudeRange(readCNumber(fieldText(data.ECGGainMin)), readCNumber(fieldText(data.ECGGainMax)));
    signal->setResolution(std::atoi(data.ECGResolution));
    for (int c = 0; c < std::min(signal->getChannelCount(), 13); ++c)
        signal->getChannel(c)->setName(leadNames[c]);
    return signal.release();
}

TRawFileSignal<short>* TVclErgoDatabase::openStudySignal(const std::string& fileName, StudyData& data)
{
    return studySignal(fileName, data, 0, nullptr);
}

TRawFileSignal<short>* TVclErgoDatabase::studyAverages(TRawFileSignal<short>* signal, const FolderFile& file,
                                                       int mode, StudyFileAccess* access)
{
    auto averages = std::make_unique<TRawFileSignal<short>>(file, signal->getChannelCount(),
                                                            signal->getSamplingRate(), 0, mode, access);
    averages->setAmplitudeRange(signal->getMinAmplitude(), signal->getMaxAmplitude());
    averages->setResolution(signal->getResolution());
    return averages.release();
}

TRawFileBeatList* TVclErgoDatabase::openStudyBeatList(TRawFileSignal<short>* signal, const std::string& fileName)
{
    return new TRawFileBeatList(signal, fileName, 0);
}

TRawFileBeatClassification* TVclErgoDatabase::openStudyClassification(TRawFileSignal<short>* signal,
                                                                       TRawFileBeatList* beatList,
                                                                       const std::string& fileName)
{
    return new TRawFileBeatClassification(signal, beatList, fileName, 0);
}

TXmlFileErgoReportData* TVclErgoDatabase::createStudyReportData(const FolderFile& file, StudyFileAccess* access)
{
    auto report = std::make_unique<TXmlFileErgoReportData>(file, 1, access);
    for (const auto& option : TErgoReportData::getBuiltInOptions())
        report->setOption(option.first, defaultReportOptions->getOption(option.first));
    report->save();
    return report.release();
}

void TVclErgoDatabase::attachStudyFiles(TErgoStudy* study, const StudyData& data, bool create, StudyHandle& handle)
{
    const int id = data.id;
    const bool processed = !create && data.status == PROCESSED_STUDY;
    // Only the owner makes or empties a file; any other opener takes each
    // file as it is (a missing events or report file reads as empty).
    const bool owner = handle.state() == StudyHandle::State::owner;
    // A file a crashed or unfinished recording left holds recorded data:
    // it is reopened, never emptied.
    auto reopen = [&](const char* extension) {
        return !owner || processed || (!create && fileSize(studyFile(id, extension)) > 0);
    };
    StudyFileAccess* access = &handle;

    // The signal file is the one the handle holds: made by a creation,
    // opened by every other opener (its header is written again for a new
    // study), never emptied.
    const FolderFile ecg = studyFile(id, "ecg");
    study->setSignal(studySignal(ecg, data, create ? 1 : 0, access));
    TRawFileSignal<short>* signal = study->getSignal();

    const FolderFile beats = studyFile(id, "beats");
    study->setBeatList(new TRawFileBeatList(signal, beats, reopen("beats") ? 0 : 1, access));
    const FolderFile classes = studyFile(id, "class");
    // Classes are made from the beats, which hold the recording: a study
    // whose class file is gone opens with none, rather than never again. Its
    // owner writes the file anew; any other opener writes nothing.
    struct stat classStatus {};
    const bool classesGone = !create && !classes.status(classStatus) && errno == ENOENT;
    if (classesGone)
        traceDatabase("el estudio " + std::to_string(id) + " no tiene archivo de clases (" + classes.path() +
                      "); se abre sin clases");
    const int classMode = !classesGone ? (reopen("class") ? 0 : 1) : owner ? 1 : TRawFileBeatClassification::absentFile;
    study->setBeatClassification(
        new TRawFileBeatClassification(signal, study->getBeatList(), classes, classMode, access));
    const FolderFile averages = studyFile(id, "averages");
    study->setAverages(studyAverages(signal, averages, reopen("averages") ? 0 : 1, access));
    const FolderFile events = studyFile(id, "events");
    study->setEventList(new TXmlFileErgoEventList(signal, events, reopen("events") ? 0 : 1, access));
    const FolderFile report = studyFile(id, "report");
    study->setReportData(reopen("report") ? new TXmlFileErgoReportData(report, 0, access)
                                          : createStudyReportData(report, access));
}

std::string TVclErgoDatabase::buildEcgHeader(TErgoStudy* study, float since) const
{
    return buildEcgHeader(study, since, [study](const std::string& name) { return study->getProperty(name); });
}

std::string TVclErgoDatabase::buildEcgHeader(TErgoStudy* study, float since, const EcgHeaderProperty& property) const
{
    TRawFileSignal<short>* signal = study->getSignal();
    pugi::xml_document doc;
    startXmlDocument(doc);
    pugi::xml_node root = doc.append_child("ergoFile");
    root.append_attribute("version") = "1";
    root.append_attribute("offsetToData") = std::to_string(ecgHeaderSize).c_str();
    addText(root, "studyID", std::to_string(study->getId()));
    addText(root, "patientID", std::to_string(study->getPatientId()));
    addText(root, "institution", trimmedText(property("institutionName")));
    addText(root, "doctorName", trimmedText(property("doctorName")));
    addText(root, "referringDoctorName", trimmedText(property("referringDoctorName")));
    addText(root, "studyDateTime", trimmedText(study->getStudyDateTime()));
    addText(root, "recordingDateTime", trimmedText(study->getRecordingDateTime()));
    pugi::xml_node patient = root.append_child("patient");
    for (const char* name : {"name", "surname", "gender", "age", "weight", "height", "trainingZoneMax",
                             "trainingZoneSubMax", "birthDate", "personID", "hospitalID", "socialSecurity",
                             "address", "city", "state", "phoneNumber"})
        addText(patient, name, trimmedText(property(std::string("patient/") + name)));
    pugi::xml_node ecg = root.append_child("ecg");
    addText(ecg, "sampleFormat", "signed short");
    addText(ecg, "channels", std::to_string(signal->getChannelCount()));
    addText(ecg, "samplingRate", std::to_string(signal->getSamplingRate()));
    addText(ecg, "resolution", std::to_string(signal->getResolution()));
    pugi::xml_node gain = ecg.append_child("gain");
    gain.append_attribute("min") = formatCNumber("%.2f", signal->getMinAmplitude()).c_str();
    gain.append_attribute("max") = formatCNumber("%.2f", signal->getMaxAmplitude()).c_str();
    EcgChannelsData channels;
    channels.count = static_cast<std::int16_t>(signal->getChannelCount());
    for (int c = 0; c < std::min(signal->getChannelCount(), EcgChannelsData::maxChannels); ++c) {
        TChannel* channel = signal->getChannel(c);
        channels.id[c] = static_cast<std::int16_t>(c);
        channels.name[c] = channel->getName();
        // The windows that started before `since` are left to the .study
        // file; the latest one always stays.
        std::vector<TLeadWindow> windows = channel->getWindows();
        windows.erase(windows.begin(), std::find_if(windows.begin(), windows.end() - 1,
                                                    [&](const TLeadWindow& w) { return w.start >= since; }));
        channels.started[c] = windows.front().start;
        channels.stopped[c] = windows.front().stop;
        if (windows.size() > 1)
            channels.windows[c] = windows;
    }
    StudyXml::writeChannelList(ecg.append_child("channelList"), channels);
    return xmlText(doc, "\t", pugi::format_default, pugi::encoding_latin1);
}

std::string TVclErgoDatabase::checkedEcgHeader(TErgoStudy* study)
{
    std::string header = buildEcgHeader(study);
    const auto fits = [](const std::string& text) { return text.size() < static_cast<std::size_t>(ecgHeaderSize); };
    if (!fits(header)) {
        // Lead groups chosen again and again add windows: the header keeps
        // the latest that fit, from the earliest start that lets them fit
        // on. The .study file keeps every one, so none is lost.
        std::vector<float> starts;
        TSignal& signal = *study->getSignal();
        for (int c = 0; c < signal.getChannelCount(); ++c)
            for (const TLeadWindow& w : signal.getChannel(c)->earlierWindows)
                starts.push_back(w.start);
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        // Past the last start only each lead's latest window is left.
        starts.push_back(std::numeric_limits<float>::infinity());
        std::size_t low = 0, high = starts.size() - 1;
        while (low < high) {
            const std::size_t middle = (low + high) / 2;
            if (fits(buildEcgHeader(study, starts[middle])))
                high = middle;
            else
                low = middle + 1;
        }
        header = buildEcgHeader(study, starts[low]);
    }
    // The header must keep its terminating zero inside its area, or no
    // reader could find where it ends.
    if (!fits(header))
        throw TextError(ecgHeaderFieldsRefusal(study->getId(), header.size() - (ecgHeaderSize - 1),
                                               [study](const std::string& name) { return study->getProperty(name); }));
    return header;
}

std::string TVclErgoDatabase::studyDataRefusal(int studyId, const StudyData& data, const PatientData& patient) const
{
    const auto open =
        std::find_if(openStudies.begin(), openStudies.end(), [&](TErgoStudy* s) { return s->getId() == studyId; });
    if (open == openStudies.end() || !(*open)->getSignal())
        return {};
    TErgoStudy* study = *open;
    const EcgHeaderProperty typed = [&](const std::string& name) {
        return recordProperty(data, patient, name).value_or(study->getProperty(name));
    };
    // Each lead's latest window alone: the least the header ever holds.
    const std::string header = buildEcgHeader(study, std::numeric_limits<float>::infinity(), typed);
    if (header.size() < static_cast<std::size_t>(ecgHeaderSize))
        return {};
    return ecgHeaderFieldsRefusal(studyId, header.size() - (ecgHeaderSize - 1), typed);
}

bool TVclErgoDatabase::saveLeadWindows(TErgoStudy* study)
{
    if (!study || !study->getSignal())
        return true;
    // The header first and without waiting: a recording killed at any
    // moment leaves its latest windows there, never older than the .study
    // file's list. The signal file refuses the write itself for a study this
    // process does not own (its access is the study's handle), and the
    // .study file is written through the same handle.
    writeEcgHeader(checkedEcgHeader(study), study->getSignal());
    StudyHandle* handle = handleOf(study->getId());
    if (!handle)
        return true;
    return tryLocked([&] {
        const FolderFile name = studyFile(study->getId(), "study");
        handle->replaceFile(name, StudyXml::studyFileTextWithWindows(name, leadWindowsOf(*study->getSignal())));
    });
}

void TVclErgoDatabase::writeEcgHeader(const std::string& header, TRawFileSignal<short>* signal)
{
    signal->writeHeader(header.c_str(), static_cast<int>(header.size()) + 1);
}

void TVclErgoDatabase::registerAnalyses(TErgoStudy* study)
{
    registerStudyAnalyses(study, *this);
}

void TVclErgoDatabase::discardStudy(TErgoStudy* study)
{
    // A study that could not be opened whole leaves its files as it found
    // them: nothing of it is written back.
    if (TRawFileBeatClassification* classes = study->getBeatClassification())
        classes->discardChanges();
    if (auto* events = dynamic_cast<TXmlFileErgoEventList*>(study->getEventList()))
        events->discardChanges();
    releaseStudy(study);
}

void TVclErgoDatabase::closeStudyFiles(TErgoStudy* study, const StudyHandle& handle)
{
    // An owner's objects hold what is stored and its own changes (a reader
    // takes a study over only while nothing of it changed since it read
    // it), so they are written as they are.
    if (handle.state() != StudyHandle::State::owner) {
        discardStudy(study);
        return;
    }
    releaseStudy(study);
}

void TVclErgoDatabase::releaseStudy(TErgoStudy* study)
{
    deleteStudyAnalyses(study);
    delete study->getReportData();
    delete study->getEventList();
    delete study->getBeatClassification();
    delete study->getAverages();
    delete study->getBeatList();
    delete study->getSignal();
    delete study;
}

// ---- temporary signal files ----

int TVclErgoDatabase::createTemporaryEcg(TErgoStudy* study)
{
    WriteLock lock(*this);
    TRawFileSignal<short>* source = study->getSignal();
    // A name that holds anything already is passed over for another drawn.
    for (int draw = 1;; ++draw) {
        const int id = TemporaryEcgFiles::drawId();
        try {
            TRawFileSignal<short> signal(studyFile(id, "ecg"), source->getChannelCount(), source->getSamplingRate(),
                                         ecgHeaderSize, 1, &temporaryEcgFiles);
            writeEcgHeader(checkedEcgHeader(study), &signal);
            return id;
        } catch (const TemporaryEcgFiles::NameTaken&) {
            if (draw == 100)
                throw;
        }
    }
}

TRawFileSignal<short>* TVclErgoDatabase::openTemporaryEcg(int id)
{
    return new TRawFileSignal<short>(studyFile(id, "ecg"), 13, 1000, ecgHeaderSize, 0, &temporaryEcgFiles);
}

void TVclErgoDatabase::closeTemporaryEcg(TRawFileSignal<short>* signal)
{
    delete signal;
}

void TVclErgoDatabase::deleteTemporaryEcg(int id)
{
    WriteLock lock(*this);
    studyFile(id, "ecg").remove();
}

void TVclErgoDatabase::replaceEcg(int sourceId, int targetId)
{
    WriteLock lock(*this);
    // The target study is held by whoever has it open, on the file its
    // name refers to: that file is replaced only while no one holds it,
    // and it is held exclusively until the new one is in place, so no
    // process opens the file about to go.
    if (isStudyOpen(targetId))
        throw TextError("study " + std::to_string(targetId) + " is open");
    const std::unique_ptr<StudyHandle> target = StudyHandle::takeForRemoval(folderDescriptor.fd, folder, targetId);
    if (!target)
        throw TextError(StudyHandle::heldElsewhereText(targetId));
    target->replaceSignal(StudyHandle::fileName(sourceId, "ecg"));
}
