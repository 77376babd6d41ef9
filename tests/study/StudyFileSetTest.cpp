/*
 * Exercises the seven files each study gets in the database folder, driven through the
 * DatabaseFixture helpers: creation and the exact bytes of the signal header, save, close, reopen
 * in a new run, delete, the lead windows the header and the .study file keep, temporary signal
 * files, and the analyses with their settings. Every test opens the database with open(), creates
 * a study from record13x800(), and closes each study it opened before reopening or deleting it,
 * because an open study refuses a second open and a delete. Tests that rewrite the header replace
 * only its first 4096 bytes, so the samples after offsetToData stay as recorded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DatabaseFixture.h"
#include "analysis/TErgoAnalysis.h"
#include "analysis/TEventList.h"
#include "analysis/TValue.h"
#include "platform/TextError.h"
#include "signal/TBeat.h"
#include "signal/TChannel.h"
#include "study/TErgoReportData.h"
#include "study/StudyXml.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"

namespace {

using StudyData = TErgoDatabase::StudyData;
using Channels = TErgoDatabase::EcgChannelsData;

// The seven extensions a study's files carry; after a create each must exist under name(id, e),
// and after a delete none may.
const char* const extensions[] = {"study", "ecg", "beats", "class", "averages", "events", "report"};
const char* const leads[] = {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6", "CM5"};

// The header of a new study; channelTimes(c) gives the times of channel c
// as the file holds them (started and stopped 0 when empty).
std::string expectedHeader(const std::function<std::string(int)>& channelTimes = {})
{
    // The header is written in the single-byte ISO-8859-1 encoding it declares, so the institution
    // and doctor names are spelled here with escaped bytes. getProperty reads the same institution
    // back as ordinary text, so this test also checks the conversion between the two encodings.
    std::string h = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                    "<ergoFile version=\"1\" offsetToData=\"4096\">\n"
                    "\t<studyID>1</studyID>\n"
                    "\t<patientID>1</patientID>\n"
                    "\t<institution>Cl\xEDnica Sur</institution>\n"
                    "\t<doctorName>Dra. P\xE9rez</doctorName>\n"
                    "\t<referringDoctorName></referringDoctorName>\n"
                    "\t<studyDateTime>20261214081500</studyDateTime>\n"
                    "\t<recordingDateTime>20261214082000</recordingDateTime>\n"
                    "\t<patient>\n";
    // Every patient element is empty except age, which holds 54 from the record13x800 data; the
    // element order here must match the writer exactly, because the tests compare whole bytes.
    for (const char* e : {"name", "surname", "gender", "age", "weight", "height", "trainingZoneMax",
                          "trainingZoneSubMax", "birthDate", "personID", "hospitalID", "socialSecurity", "address",
                          "city", "state", "phoneNumber"})
        h += std::string("\t\t<") + e + ">" + (std::string(e) == "age" ? "54" : "") + "</" + e + ">\n";
    h += "\t</patient>\n"
         "\t<ecg>\n"
         "\t\t<sampleFormat>signed short</sampleFormat>\n"
         "\t\t<channels>13</channels>\n"
         "\t\t<samplingRate>800</samplingRate>\n"
         "\t\t<resolution>12</resolution>\n"
         "\t\t<gain min=\"-5.00\" max=\"5.00\" />\n"
         "\t\t<channelList count=\"13\">\n";
    // Without channelTimes each of the 13 channels gets started and stopped 0, which is how a lead
    // with no window is stored.
    for (int c = 0; c < 13; ++c)
        h += "\t\t\t<channel id=\"" + std::to_string(c) + "\" name=\"" + leads[c] + "\">\n" +
             (channelTimes ? channelTimes(c) : "\t\t\t\t<started>0</started>\n\t\t\t\t<stopped>0</stopped>\n") +
             "\t\t\t</channel>\n";
    // The result is shorter than 4096 bytes; callers pad it with NUL bytes up to offsetToData
    // before comparing or writing.
    h += "\t\t</channelList>\n\t</ecg>\n</ergoFile>\n";
    return h;
}

// Fixture for these tests; it adds only the file-name helper and a recorder and checker of known
// samples and beats.
class StudyFileSet : public DatabaseFixture {
protected:
    // Zero-padded to eight digits, so id 1 with "ecg" gives 00000001.ecg, the same literal names
    // the tests use directly; temporary ids of eight digits fit the same pattern.
    std::string name(int id, const char* extension) const
    {
        char text[32];
        std::snprintf(text, sizeof text, "%08d.%s", id, extension);
        return text;
    }

    // Frames whose sample of channel c at index i is 10 * i + c (fewer than
    // 3270 frames, so the samples stay in range).
    static void record(TErgoStudy* study, int frames)
    {
        // Samples are interleaved frame by frame, 13 per frame, and appendData takes a byte count.
        // For example 3200 frames give 41600 samples, which is 83200 bytes. The largest value
        // these tests write is 10 * 3199 + 12 = 32002, within a short.
        std::vector<std::int16_t> data;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 13; ++c)
                data.push_back(static_cast<std::int16_t>(10 * i + c));
        study->getSignal()->appendData(data.data(), static_cast<int>(data.size() * 2));
        // Three beats of 0.5 s each, at 0.5, 1.25 and 2.0 s; expectRecorded relies on exactly this
        // count of 3.
        for (double t : {0.5, 1.25, 2.0}) {
            TBeat b(0, study->getSignal());
            b.time = t;
            b.duration = 0.5;
            study->getBeatList()->addBeat(b);
        }
    }

    // Checks only the first and last samples and the beat count. For 3200 frames the last sample
    // of channel 12 is 10 * 3199 + 12 = 32002.
    static void expectRecorded(TErgoStudy* study, int frames)
    {
        TRawFileSignal<short>* signal = study->getSignal();
        ASSERT_EQ(signal->getSampleCount(), frames);
        EXPECT_EQ(signal->getSample(0, 0), 0);
        EXPECT_EQ(signal->getSample(12, frames - 1), 10 * (frames - 1) + 12);
        EXPECT_EQ(study->getBeatList()->getCount(), 3);
    }
};

} // namespace

// In an empty folder the first study takes id 1 and the new patient takes id 1, and the study
// stays listed as open until closeStudy.
TEST_F(StudyFileSet, NewStudyHasItsSevenFilesAndTheExactSignalHeader)
{
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    TErgoStudy* study = db.createStudy(data);
    EXPECT_EQ(data.id, 1);
    EXPECT_EQ(data.patientId, 1);
    EXPECT_TRUE(db.isStudyOpen(1));
    for (const char* e : extensions)
        EXPECT_TRUE(exists(name(1, e))) << e;

    const std::string header = expectedHeader();
    // The .ecg file is exactly the header padded with NULs to offsetToData (4096), with no samples
    // yet; the beats and averages files start empty.
    EXPECT_EQ(contents("00000001.ecg"), header + std::string(4096 - header.size(), '\0'));
    EXPECT_EQ(std::filesystem::file_size(folder() / "00000001.beats"), 0u);
    EXPECT_EQ(std::filesystem::file_size(folder() / "00000001.averages"), 0u);
    EXPECT_NE(contents("STUDIES").find("<study id=\"1\">"), std::string::npos);

    TRawFileSignal<short>* signal = study->getSignal();
    EXPECT_EQ(signal->getChannelCount(), 13);
    EXPECT_EQ(signal->getSamplingRate(), 800);
    EXPECT_EQ(signal->getResolution(), 12);
    EXPECT_STREQ(signal->getChannel(12)->getName(), "CM5");
    // A new study starts with 15 risk factors, and a reopened study has the same count.
    EXPECT_EQ(study->getRiskFactors().size(), 15u);
    EXPECT_EQ(study->getProperty("institutionName"), "Clínica Sur");
    db.closeStudy(study);
    EXPECT_FALSE(db.isStudyOpen(1));
}

// A file left over at 00000001.study makes the creation skip id 1 and take id 2, leaving the
// leftover byte for byte.
TEST_F(StudyFileSet, NewStudyPassesOverAStudyFileLeftInTheFolder)
{
    put("00000001.study", "left behind");
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    db.closeStudy(db.createStudy(data));
    EXPECT_EQ(data.id, 2);
    EXPECT_EQ(contents("00000001.study"), "left behind");
}

TEST_F(StudyFileSet, NewStudyReportStartsFromTheDefaultOptions)
{
    TVclErgoDatabase& db = open();
    // Uses the last built-in report option, set as a database default, to show that a new study's
    // report data starts from the defaults.
    const std::string key = TErgoReportData::getBuiltInOptions().back().first;
    db.setDefaultReportOption(key, "house style");
    StudyData data = record13x800();
    TErgoStudy* study = db.createStudy(data);
    EXPECT_EQ(study->getReportData()->getOption(key), "house style");
    db.closeStudy(study);
}

TEST_F(StudyFileSet, StudyIsCreatedFilledSavedClosedReopenedAndDeleted)
{
    TVclErgoDatabase& db = open();
    TErgoDatabase::PatientData patient = patientNamed("Ana", "Sosa");
    db.addPatient(patient);
    StudyData data = record13x800();
    TErgoStudy* study = db.createStudy(data);
    const int id = data.id;
    EXPECT_EQ(study->getProperty("patient/name"), "Ana");

    record(study, 3200);
    study->setProperty("patient/surname", "Sosa de Paz");
    // The patient table keeps only 19 characters of the person ID, while the study keeps its own
    // copy of the property.
    study->setProperty("patient/personID", "123456789012345678901234"); // kept to 19 characters
    study->setProperty("conclusion", std::string(2500, 'c'));
    study->getSignal()->setHeartAxis("60");
    study->setStatus(PROCESSED_STUDY);
    db.saveStudy(study);
    db.closeStudy(study);

    StudyData stored;
    ASSERT_TRUE(db.getFirstStudy(stored));
    EXPECT_EQ(stored.status, PROCESSED_STUDY);
    EXPECT_EQ(fieldText(stored.ECGSamplingRate), "800");
    EXPECT_EQ(fieldText(stored.ECGGainMin), "-5.00");
    // The table field holds 1999 of the 2500 characters of the conclusion; the study's own
    // property keeps all 2500 after the reopen.
    EXPECT_EQ(fieldText(stored.conclusion), std::string(1999, 'c'));
    TErgoDatabase::PatientData saved;
    ASSERT_TRUE(db.findPatient(id, saved));
    EXPECT_EQ(fieldText(saved.surname), "Sosa de Paz");
    EXPECT_EQ(fieldText(saved.personID), "1234567890123456789");

    // A new run of the program finds everything again.
    TVclErgoDatabase& again = open();
    study = again.openStudy(id);
    ASSERT_NE(study, nullptr);
    expectRecorded(study, 3200);
    EXPECT_EQ(study->getStatus(), PROCESSED_STUDY);
    EXPECT_EQ(study->getProperty("patient/surname"), "Sosa de Paz");
    EXPECT_EQ(study->getProperty("conclusion"), std::string(2500, 'c'));
    EXPECT_EQ(study->getSignal()->getHeartAxis(), "60");
    EXPECT_STREQ(study->getSignal()->getChannel(0)->getName(), "I");
    EXPECT_EQ(study->getRiskFactors().size(), 15u);

    // The study is still open, so the delete leaves every file; no exception is expected here, and
    // the check is on the files only.
    again.deleteStudy(id); // open: refused
    for (const char* e : extensions)
        EXPECT_TRUE(exists(name(id, e))) << e;
    again.closeStudy(study);
    // A second close of an already closed study has no effect and does not throw.
    again.closeStudy(study); // no longer open: nothing
    again.deleteStudy(id);
    for (const char* e : extensions)
        EXPECT_FALSE(exists(name(id, e))) << e;
    EXPECT_FALSE(again.getFirstStudy(stored));
    // After the delete, opening the id gives nullptr rather than an exception.
    EXPECT_EQ(again.openStudy(id), nullptr);
}

TEST_F(StudyFileSet, StudyThatIsOpenIsNotOpenedASecondTime)
{
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    TErgoStudy* study = db.createStudy(data);
    // A second open of a study that is still open throws a TextError; once closed, the same id
    // opens again.
    EXPECT_THROW(db.openStudy(data.id), TextError);
    record(study, 100);
    db.closeStudy(study);
    study = db.openStudy(data.id);
    ASSERT_NE(study, nullptr);
    db.closeStudy(study);
}

TEST_F(StudyFileSet, ReopeningAnUnfinishedStudyKeepsWhatWasRecorded)
{
    // Both unfinished statuses are saved and closed partway, as a recording cut short; a reopen
    // must still find 3000 frames and 3 beats.
    for (StudyStatus status : {NEW_STUDY, ACQUIRED_STUDY}) {
        SCOPED_TRACE(status);
        TVclErgoDatabase& db = open();
        StudyData data = record13x800();
        TErgoStudy* study = db.createStudy(data);
        record(study, 3000);
        study->setStatus(status);
        db.saveStudy(study);
        db.closeStudy(study); // as after a crash during the recording

        study = db.openStudy(data.id);
        ASSERT_NE(study, nullptr);
        expectRecorded(study, 3000);
        db.closeStudy(study);
    }
}

TEST_F(StudyFileSet, ReopeningANewStudyWithNothingRecordedStartsItAfresh)
{
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    db.closeStudy(db.createStudy(data));
    TErgoStudy* study = db.openStudy(data.id);
    ASSERT_NE(study, nullptr);
    // A NEW study with no samples reopens with zero samples, and its .ecg file is still the bare
    // 4096-byte header.
    EXPECT_EQ(study->getSignal()->getSampleCount(), 0);
    EXPECT_EQ(std::filesystem::file_size(folder() / name(data.id, "ecg")), 4096u);
    db.closeStudy(study);
}

TEST_F(StudyFileSet, HeaderThatWouldNotFitIsRefusedAndTheStoredOneKept)
{
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    TErgoStudy* study = db.createStudy(data);
    const std::string ecg = contents(name(data.id, "ecg"));
    const std::string studyFile = contents(name(data.id, "study"));
    // An address of 4000 characters pushes the header past the 4096 bytes before the data, so the
    // save throws, and both the .ecg and .study files are left byte for byte as they were.
    study->setProperty("patient/address", std::string(4000, 'a'));
    EXPECT_THROW(db.saveStudy(study), TextError);
    EXPECT_EQ(contents(name(data.id, "ecg")), ecg);
    EXPECT_EQ(contents(name(data.id, "study")), studyFile);
    db.closeStudy(study);
}

// A lead whose group was recorded twice keeps both windows in the signal's
// header, and a reader of one window per lead finds the span from the first
// start to the last stop (open while the last window records).
TEST_F(StudyFileSet, EveryWindowOfALeadIsStoredAndOpensAgain)
{
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    TErgoStudy* study = db.createStudy(data);
    record(study, 3200);
    // A stop of -1 marks a window still recording. Channel 0 keeps two closed windows; channel 1
    // keeps an open window last; channel 3 keeps a single window.
    const std::vector<TLeadWindow> twice{{0.0f, 1.5f}, {3.0f, 3.75f}};
    const std::vector<TLeadWindow> recording{{0.0f, 1.5f}, {3.0f, -1.0f}};
    const std::vector<TLeadWindow> once{{1.5f, 3.0f}};
    study->getSignal()->getChannel(0)->setWindows(twice);
    study->getSignal()->getChannel(1)->setWindows(recording);
    study->getSignal()->getChannel(3)->setWindows(once);
    db.saveLeadWindows(study);

    Channels stored;
    ASSERT_TRUE(StudyXml::readEcgChannels(file(name(data.id, "ecg")), stored));
    // The one-window reader sees channel 0 as 0 to 3.75, the first start to the last stop. Channel
    // 1 has its stop below its start, which is how an open lead reads.
    EXPECT_EQ(stored.started[0], 0.0f);
    EXPECT_EQ(stored.stopped[0], 3.75f);
    EXPECT_EQ(stored.started[1], 0.0f);
    EXPECT_LT(stored.stopped[1], stored.started[1]) << "open";
    EXPECT_EQ(stored.started[3], 1.5f);
    EXPECT_EQ(stored.stopped[3], 3.0f);
    // The full list is stored flat as start-stop pairs in the header's windows element.
    EXPECT_NE(contents(name(data.id, "ecg")).find("<windows>0 1.5 3 3.75</windows>"), std::string::npos);

    db.closeStudy(study);
    study = db.openStudy(data.id);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getSignal()->getChannel(0)->getWindows(), twice);
    EXPECT_EQ(study->getSignal()->getChannel(1)->getWindows(), recording);
    EXPECT_EQ(study->getSignal()->getChannel(3)->getWindows(), once);
    // A channel given no windows reads back as a single default window.
    EXPECT_EQ(study->getSignal()->getChannel(6)->getWindows(), std::vector<TLeadWindow>{{}});
    db.closeStudy(study);
}

// A signal header of one window per lead, as studies were written before
// leads kept more than one, opens as it always did; so does a list of
// windows that is not one (out of order, overlapping, open before its end,
// not numbers), and a list in the header alone, as studies were written
// before the .study file kept them.
TEST_F(StudyFileSet, AHeaderOfOneWindowPerLeadOpensAsBefore)
{
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    TErgoStudy* study = db.createStudy(data);
    record(study, 3200);
    db.closeStudy(study);
    // In order these lists are out of order, overlapping, open before their last window, not
    // numbers, and of odd length; each channel holding one reads as its plain started and stopped
    // times, 1 to 2.
    const std::string badLists[] = {"3 4 0 1", "0 2 1 3", "0 -1 2 3", "0 1 x 3", "0 1 2"};
    const std::string header = expectedHeader([&](int c) {
        auto times = [](const char* started, const char* stopped) {
            return std::string("\t\t\t\t<started>") + started + "</started>\n\t\t\t\t<stopped>" + stopped +
                   "</stopped>\n";
        };
        // A start of 2.5 after a stop of 1 is still read as one window {2.5, 1}, not dropped.
        if (c < 3)
            return times("2.5", "1");  // started again, never stopped
        if (c < 6)
            return times("1", "2.5");
        if (c < 6 + static_cast<int>(std::size(badLists)))
            return times("1", "2") + "\t\t\t\t<windows>" + badLists[c - 6] + "</windows>\n";
        // Channel 11 has a valid list only in the header, with nothing in the .study file, and
        // still reads as its two windows.
        if (c == 11)
            return times("0.5", "2.5") + "\t\t\t\t<windows>0.5 1 1.5 2.5</windows>\n";
        return times("0", "0");
    });
    ASSERT_LT(header.size(), 4096u);
    std::string ecg = contents(name(data.id, "ecg"));
    // Only the first 4096 bytes are replaced, so the samples recorded after offsetToData stay
    // where they were.
    ecg.replace(0, 4096, header + std::string(4096 - header.size(), '\0'));
    put(name(data.id, "ecg"), ecg);

    study = db.openStudy(data.id);
    ASSERT_NE(study, nullptr);
    TSignal* signal = study->getSignal();
    for (int c = 0; c < 13; ++c) {
        const std::vector<TLeadWindow> expected =
            c < 3    ? std::vector<TLeadWindow>{{2.5f, 1.0f}}
            : c < 6  ? std::vector<TLeadWindow>{{1.0f, 2.5f}}
            : c < 11 ? std::vector<TLeadWindow>{{1.0f, 2.0f}}
            : c < 12 ? std::vector<TLeadWindow>{{0.5f, 1.0f}, {1.5f, 2.5f}}
                     : std::vector<TLeadWindow>{{}};
        EXPECT_EQ(signal->getChannel(c)->getWindows(), expected) << c;
    }
    db.closeStudy(study);
}

// A group chosen again and again fills the header: it keeps each lead's
// latest windows, as many as fit, while the study keeps every one, and
// opens again with every one.
TEST_F(StudyFileSet, EveryWindowStaysWhenTheHeaderHoldsOnlyTheLatest)
{
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    TErgoStudy* study = db.createStudy(data);
    record(study, 3200);
    std::vector<std::vector<TLeadWindow>> recorded;
    for (int c = 0; c < 12; ++c) {
        std::vector<TLeadWindow> windows;
        // Times of many digits, the latest open: far beyond the header.
        for (int k = 0; k < 40; ++k)
            windows.push_back({0.09f * k + 0.0123457f + 0.001f * c, 0.09f * k + 0.0523457f + 0.001f * c});
        // Each of the 12 leads gets 40 closed windows of many-digit times plus a last open one at
        // 3.7 s, far more text than the header can hold.
        windows.push_back({3.7f, -1.0f});
        study->getSignal()->getChannel(c)->setWindows(windows);
        recorded.push_back(windows);
    }
    // The save still succeeds when the header cannot hold every window.
    EXPECT_TRUE(db.saveLeadWindows(study));
    Channels header;
    ASSERT_TRUE(StudyXml::readEcgChannels(file(name(data.id, "ecg")), header));
    for (int c = 0; c < 12; ++c) {
        EXPECT_EQ(study->getSignal()->getChannel(c)->getWindows(), recorded[c]) << c;
        // The header's list: the lead's latest windows, fewer than all.
        const std::vector<TLeadWindow>& latest = header.windows[c];
        ASSERT_GE(latest.size(), 2u) << c;
        EXPECT_LT(latest.size(), recorded[c].size()) << c;
        // The header's list must be a tail of the recorded list: the latest windows, ending with
        // the open one, and at least two of them.
        EXPECT_TRUE(std::equal(latest.begin(), latest.end(), recorded[c].end() - latest.size())) << c;
    }
    db.closeStudy(study);
    study = db.openStudy(data.id);
    ASSERT_NE(study, nullptr);
    // After the reopen every one of the 41 windows per lead is back, so the full lists are kept
    // outside the header.
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(study->getSignal()->getChannel(c)->getWindows(), recorded[c]) << c;
    db.closeStudy(study);
}

// Lead times and windows a header holds beyond the signal (4 s here) read
// as no window; a stop a little past its end (samples not yet written when
// it was stamped) as its end; the leads recorded within it as they are.
TEST_F(StudyFileSet, LeadTimesOutsideTheSignalReadAsNoWindow)
{
    // 3200 frames at 800 Hz make a signal of 4 s, the limit each header time is judged against.
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    TErgoStudy* study = db.createStudy(data);
    record(study, 3200);
    db.closeStudy(study);
    struct Lead {
        const char* header;
        std::vector<TLeadWindow> read;
    };
    const auto times = [](const char* started, const char* stopped, const char* windows = nullptr) {
        return std::string("\t\t\t\t<started>") + started + "</started>\n\t\t\t\t<stopped>" + stopped +
               "</stopped>\n" + (windows ? std::string("\t\t\t\t<windows>") + windows + "</windows>\n" : "");
    };
    // Times far past 4 s, or a negative start, read as no window. A list with one window inside
    // and one beyond keeps the inside one. A stop of 4.5 reads as the end, 4.0. An open window
    // starting at 3.5 stays open.
    const std::vector<std::pair<std::string, std::vector<TLeadWindow>>> leads{
        {times("1e30", "2e30"), {{}}},
        {times("5e9", "-1"), {{}}},
        {times("1", "5e9"), {{}}},
        {times("-3", "2"), {{}}},
        {times("100", "400", "100 200 300 400"), {{}}},
        {times("1", "200", "1 2 100 200"), {{1.0f, 2.0f}}},
        {times("1", "4.5"), {{1.0f, 4.0f}}},
        {times("1", "2"), {{1.0f, 2.0f}}},
        {times("3.5", "-1"), {{3.5f, -1.0f}}},
    };
    const std::string header = expectedHeader([&](int c) {
        return c < static_cast<int>(leads.size()) ? leads[static_cast<std::size_t>(c)].first : times("0", "0");
    });
    ASSERT_LT(header.size(), 4096u);
    std::string ecg = contents(name(data.id, "ecg"));
    ecg.replace(0, 4096, header + std::string(4096 - header.size(), '\0'));
    put(name(data.id, "ecg"), ecg);

    study = db.openStudy(data.id);
    ASSERT_NE(study, nullptr);
    for (std::size_t c = 0; c < leads.size(); ++c)
        EXPECT_EQ(study->getSignal()->getChannel(static_cast<int>(c))->getWindows(), leads[c].second)
            << leads[c].first;
    db.closeStudy(study);
}

TEST_F(StudyFileSet, TemporarySignalFilesAreMadeMovedAndDeleted)
{
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    TErgoStudy* study = db.createStudy(data);
    record(study, 200);
    // Temporary signal ids lie from 10000000 to 19999999, so they never share a file name with a
    // study's own id.
    const int temp = db.createTemporaryEcg(study);
    EXPECT_GE(temp, 10000000);
    EXPECT_LE(temp, 19999999);
    // The temporary file copies only the study's header, the first 4096 bytes, and none of the 200
    // frames; it opens with 13 channels and no samples.
    EXPECT_EQ(contents(name(temp, "ecg")), contents(name(data.id, "ecg")).substr(0, 4096));
    TRawFileSignal<short>* signal = db.openTemporaryEcg(temp);
    EXPECT_EQ(signal->getChannelCount(), 13);
    EXPECT_EQ(signal->getSampleCount(), 0);
    db.closeTemporaryEcg(signal);
    db.closeStudy(study);

    // A failed move destroys nothing and says so.
    const std::string stored = contents(name(data.id, "ecg"));
    // No temporary file exists at temp + 1, so the replace throws and the study's .ecg file is
    // left as it was.
    EXPECT_THROW(db.replaceEcg(temp + 1, data.id), TextError);
    EXPECT_EQ(contents(name(data.id, "ecg")), stored);

    // The replace moves the temporary file over the study's signal, so the temporary name is gone
    // and the signal is back to a bare 4096-byte header.
    db.replaceEcg(temp, data.id);
    EXPECT_FALSE(exists(name(temp, "ecg")));
    EXPECT_EQ(std::filesystem::file_size(folder() / name(data.id, "ecg")), 4096u);

    // The study is reopened to make a second temporary file and is closed again before that file
    // is deleted.
    const int other = db.createTemporaryEcg(study = db.openStudy(data.id));
    db.closeStudy(study);
    db.deleteTemporaryEcg(other);
    EXPECT_FALSE(exists(name(other, "ecg")));
}

TEST_F(StudyFileSet, EveryStudyCarriesTheSixRhythmAnalyses)
{
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    TErgoStudy* study = db.createStudy(data);
    // Each of the six named analyses exists on a new study; a reopened study still has them, as
    // the ARRHYTHMIA check shows.
    for (const char* name : {"PVC", "PSVC", "BIGEMINY", "TRIGEMINY", "PAUSE", "ARRHYTHMIA"})
        EXPECT_NE(study->getAnalysis(name), nullptr) << name;
    db.closeStudy(study);
    study = db.openStudy(data.id);
    EXPECT_NE(study->getAnalysis("ARRHYTHMIA"), nullptr);
    db.closeStudy(study);
}

TEST_F(StudyFileSet, PauseThresholdComesFromTheSettingsOrItsDefault)
{
    // RR intervals of 1.6, 1.9 and 2.1 s: a threshold of 2.0 s finds one
    // pause, one of 1.5 s finds three.
    const std::pair<const char*, double> cases[] = {{"", 1}, {"no number", 1}, {"-1", 1}, {"0", 1}, {"1.5", 3}};
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    db.closeStudy(db.createStudy(data));
    // An empty, non-numeric, negative or zero setting falls back to the default and finds 1 pause;
    // a setting of 1.5 finds 3.
    for (const auto& [setting, pauses] : cases) {
        SCOPED_TRACE(setting);
        db.setConfigString("analysis/arrhythmia/pauseInterval", setting);
        TErgoStudy* study = db.openStudy(data.id);
        TErgoAnalysis* pause = study->getAnalysis("PAUSE");
        pause->start(study->getBeatClassification());
        double t = 1.0;
        // Starting from t = 1.0, the beats fall at 2.6, 4.5 and 6.6 s, each with its RR interval
        // set directly on the beat.
        for (double rr : {1.6, 1.9, 2.1}) {
            TBeat beat(0, study->getSignal());
            beat.time = t += rr;
            beat.setValue(TBeat::RR, rr);
            pause->processBeat(beat);
        }
        pause->finish();
        EXPECT_EQ(static_cast<TValue*>(pause->getResult("PAUSE_COUNT"))->getValue(), pauses);
        db.closeStudy(study);
    }
}

TEST_F(StudyFileSet, RateLimitsAreWholeBeatsPerMinute)
{
    // A run at 130.5 beats per minute is a tachycardia above a limit of
    // 130.9 cut to 130; a limit below 1 falls back to 120, and the run is
    // one too.
    const std::pair<const char*, int> cases[] = {{"130.9", 1}, {"131", 0}, {"0.5", 1}};
    TVclErgoDatabase& db = open();
    StudyData data = record13x800();
    db.closeStudy(db.createStudy(data));
    for (const auto& [setting, episodes] : cases) {
        SCOPED_TRACE(setting);
        db.setConfigString("analysis/arrhythmia/tachycardiaBPMLimit", setting);
        TErgoStudy* study = db.openStudy(data.id);
        TErgoAnalysis* arrhythmia = study->getAnalysis("ARRHYTHMIA");
        arrhythmia->start(study->getBeatClassification());
        // 120 beats spaced 60 / 130.5 s apart, about 0.46 s, give a run of about 55 s, all with a
        // heart rate of 130.5.
        for (int i = 0; i < 120; ++i) {
            TBeat beat(0, study->getSignal());
            beat.time = i * 60.0 / 130.5;
            beat.duration = 0.3;
            beat.setValue(TBeat::HeartRate, 130.5);
            arrhythmia->processBeat(beat);
        }
        arrhythmia->finish();
        EXPECT_EQ(static_cast<TEventList*>(arrhythmia->getResult("TACHY_EVENTS"))->getCount(), episodes);
        db.closeStudy(study);
    }
}
