/*
 * Exercises TErgoStudy: its defaults, named properties, registered analyses and observer list,
 * and, on a file-backed two-lead fixture, how beat edits reach the beat list and the
 * classification. StudyEditing wires one signal, beat list and classification into a study and
 * attaches a recording observer. Each test then reads back RR intervals, class codes and class
 * counts after markFalseBeat, recoverBeat, reclassifyBeat or reclassifyGroup. An edit that takes
 * effect is expected to notify observers once and set needsAnalysis, and runAnalyses is expected
 * to clear it again. RecordingAnalysis and RunProgress log what a run does, so its order and beat
 * counts can be checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BasicTypeLabels.h"
#include "FileFixture.h"
#include "analysis/IErgoAnalyzerObserver.h"
#include "analysis/TBeatClass.h"
#include "analysis/TErgoAnalysis.h"
#include "signal/TBeat.h"
#include "study/IErgoStudyObserver.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoResultSet.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"

namespace {

// Notes its name in a shared log when a run finishes it, and counts beats.
class RecordingAnalysis : public TErgoAnalysis {
public:
    // Holds a reference to the caller's log, so the vector must outlive the analysis; several
    // analyses share one log to record the order in which finish is called.
    RecordingAnalysis(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
    void reset() override { beats = 0; }
    // beats counts every processBeat call since the last reset; the run test reads it to see how
    // many beats an analysis was fed.
    void processBeat(const TBeat&) override { ++beats; }
    void finish() override { log.push_back(name); }
    std::string name;
    std::vector<std::string>& log;
    int beats = 0;
};

// Logs each progress callback as text, so a test can compare the whole sequence at once; started
// records the total it was given.
struct RunProgress : IErgoAnalyzerObserver {
    void analysisStarted(std::int32_t total) override { calls.push_back("started " + std::to_string(total)); }
    void analysisProgress(std::int32_t n) override { calls.push_back("progress " + std::to_string(n)); }
    void analysisFinished() override { calls.push_back("finished"); }
    std::vector<std::string> calls;
};

// Appends its name and the event to a shared log, so one log shows the order in which several
// observers are told.
struct RecordingObserver : IErgoStudyObserver {
    explicit RecordingObserver(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
    void onStudyChanged(TErgoStudy*) override { log.push_back(name + " changed"); }
    void onAnalysesFinished(TErgoStudy*) override { log.push_back(name + " analysed"); }
    std::string name;
    std::vector<std::string>& log;
};

// A study with its stored objects on files: two leads, beats whose R peaks
// (and fused R times) are given, in the classes given.
class StudyEditing : public FileFixture {
protected:
    void SetUp() override
    {
        FileFixture::SetUp();
        assignBasicTypeLabels();
        // The unique_ptr members are destroyed in reverse declaration order, so the signal
        // outlives the beat list and the classification that hold its raw pointer.
        signal = std::make_unique<TRawFileSignal<short>>(path("s.ecg"), 2, 100, 0, 1);
        beats = std::make_unique<TRawFileBeatList>(signal.get(), path("s.beats"), 1);
        classes = std::make_unique<TRawFileBeatClassification>(signal.get(), beats.get(), path("s.class"), 1);
        study.setSignal(signal.get());
        study.setBeatList(beats.get());
        study.setBeatClassification(classes.get());
        study.addObserver(&observer);
    }

    // Adds a beat whose window starts 0.2 s before lead 0's R and lasts 0.6 s. Each lead always
    // gets its fused R time, and gets an R peak equal to it only when rPeaks is true, so a test
    // can force a lead onto its fused times.
    void addBeat(double r0, double r1, bool rPeaks = true)
    {
        TBeat b(0, signal.get());
        b.time = r0 - 0.2;
        b.duration = 0.6;
        for (int lead = 0; lead < 2; ++lead) {
            const double r = lead == 0 ? r0 : r1;
            b.setLeadValue(lead, TBeat::FusedR, r);
            if (rPeaks)
                b.setLeadValue(lead, TBeat::RPeak, r);
        }
        beats->addBeat(b);
    }

    // Beats 0 to 7 with R peaks on both leads; beats 4, 5, 6 at 4.0, 4.75 and
    // 5.75 s. The beat file keeps times in whole milliseconds, truncated, so
    // the times are binary fractions that store exactly (4.8 s would store
    // as 4799 ms). Class 1 holds 0 to 3, class 2 holds 4 and 6, class 3 holds 5
    // alone, and beat 7 is in the default class.
    void standardBeats()
    {
        for (double r : {0.5, 1.25, 2.125, 3.0, 4.0, 4.75, 5.75, 6.5})
            addBeat(r, r);
        TBeatClass* one = classes->createClass(1);
        for (int i : {0, 1, 2, 3})
            one->addBeat(i);
        TBeatClass* two = classes->createClass(2);
        two->addBeat(4);
        two->addBeat(6);
        classes->createClass(3)->addBeat(5);
        classes->getDefaultClass()->addBeat(7);
        // Discards anything logged while building, so each test sees only the notifications from
        // its own edits.
        log.clear();
    }

    // A missing index records a test failure but still returns a default-constructed beat, so the
    // test goes on.
    TBeat beat(int i)
    {
        TBeat b;
        EXPECT_TRUE(beats->getBeat(i, b));
        return b;
    }

    double rr(int i) { return beat(i).getValue(TBeat::RR); }

    std::unique_ptr<TRawFileSignal<short>> signal;
    std::unique_ptr<TRawFileBeatList> beats;
    std::unique_ptr<TRawFileBeatClassification> classes;
    TErgoStudy study;
    std::vector<std::string> log;
    // Built after log, which it references; members initialise in declaration order.
    RecordingObserver observer{"window", log};
};

} // namespace

TEST(Study, StartsEmptyWithItsOwnProtocolAndResults)
{
    TErgoStudy s;
    EXPECT_EQ(s.getId(), 0);
    EXPECT_EQ(s.getPatientId(), 0);
    EXPECT_EQ(s.getStatus(), NEW_STUDY);
    EXPECT_STREQ(s.getStudyDateTime(), "00000000000000");
    EXPECT_STREQ(s.getRecordingDateTime(), "00000000000000");
    EXPECT_FALSE(s.needsAnalysis());
    EXPECT_NE(s.getProtocol(), nullptr);
    EXPECT_NE(s.getResultSet()->getResult("MAX_BPM"), nullptr);
    EXPECT_TRUE(s.getRiskFactors().empty());
    EXPECT_EQ(s.getSignal(), nullptr);
    EXPECT_EQ(s.getReportData(), nullptr);
}

// Setting a property twice keeps the last value. Registering a second analysis under a taken name
// throws TextError and keeps the first one, and lookups by name are case-sensitive.
TEST(Study, PropertiesAndRegisteredAnalyses)
{
    TErgoStudy s;
    EXPECT_EQ(s.getProperty("patient/name"), "");
    s.setProperty("doctorName", "Dra. Peña");
    s.setProperty("doctorName", "Dr. Ruiz");
    EXPECT_EQ(s.getProperty("doctorName"), "Dr. Ruiz");

    std::vector<std::string> log;
    RecordingAnalysis first("first", log), second("second", log);
    TErgoAnalysis* pvc = &first;
    s.registerAnalysis("PVC", pvc);
    try {
        s.registerAnalysis("PVC", &second);
        ADD_FAILURE() << "nothing thrown";
    } catch (const TextError& e) {
        EXPECT_STREQ(e.what(), "Ya existe un análisis registrado con el mismo nombre");
    }
    EXPECT_EQ(s.getAnalysis("PVC"), pvc);
    EXPECT_EQ(s.getAnalysis("pvc"), nullptr);
}

// a is added twice, so each notification reaches a, b, a in the order of adding; removeObserver
// then drops both entries of a, leaving only b.
TEST(Study, ObserversAreToldInOrderAndRemovedEverywhere)
{
    TErgoStudy s;
    std::vector<std::string> log;
    RecordingObserver a("a", log), b("b", log);
    s.addObserver(&a);
    s.addObserver(&b);
    s.addObserver(&a);
    s.notifyChanged();
    s.notifyAnalysed();
    EXPECT_EQ(log, (std::vector<std::string>{"a changed", "b changed", "a changed", "a analysed", "b analysed",
                                             "a analysed"}));
    log.clear();
    s.removeObserver(&a);
    s.notifyChanged();
    EXPECT_EQ(log, (std::vector<std::string>{"b changed"}));
}

// With beat 5 at 4.75 s excluded, beat 6's RR runs from beat 4: 5.75 - 4.0 = 1.75 s. Class 3 loses
// its only member and is deleted, and the excluded class gains the beat. Recovering puts beat 5 in
// the default class, with code 0 and two members counting beat 7. It also restores 4.75 - 4.0 =
// 0.75 and 5.75 - 4.75 = 1.0.
TEST_F(StudyEditing, ExcludingAndRecoveringKeepRRIntervalsAndClasses)
{
    standardBeats();
    study.markFalseBeat(5);
    EXPECT_EQ(rr(6), 1.75);
    EXPECT_EQ(beat(5).getClassCode(), -1);
    EXPECT_FALSE(beat(5).isValid());
    EXPECT_EQ(classes->getClass(3), nullptr) << "its only member left";
    EXPECT_EQ(classes->getExcludedClass()->getBeatCount(), 1);
    EXPECT_TRUE(study.needsAnalysis());
    EXPECT_EQ(log, (std::vector<std::string>{"window changed"}));
    // Class 2's RR sums follow the new RR of beat 6.
    EXPECT_DOUBLE_EQ(classes->getClass(2)->getRRSum(), rr(4) + 1.75);

    study.recoverBeat(5);
    EXPECT_EQ(rr(5), 0.75);
    EXPECT_EQ(rr(6), 1.0);
    EXPECT_EQ(beat(5).getClassCode(), 0);
    EXPECT_EQ(classes->getExcludedClass()->getBeatCount(), 0);
    EXPECT_EQ(classes->getDefaultClass()->getBeatCount(), 2);
    EXPECT_EQ(log.size(), 2u);

    // Recovering a beat that is not excluded does nothing.
    study.recoverBeat(5);
    EXPECT_EQ(log.size(), 2u);
}

// Excluding the last beat changes no later RR and empties the default class without deleting it.
// Excluding beat 0 leaves beat 1 with no valid predecessor, so its RR becomes 0 and class 1 drops
// from four members to three.
TEST_F(StudyEditing, ExcludingAtTheEndsOfTheList)
{
    standardBeats();
    const double before = rr(6);
    study.markFalseBeat(7);
    EXPECT_EQ(rr(6), before);
    EXPECT_EQ(classes->getDefaultClass()->getBeatCount(), 0);
    EXPECT_EQ(classes->getDefaultClass(), study.getBeatClassification()->getDefaultClass()) << "never deleted";

    study.markFalseBeat(0);
    EXPECT_EQ(rr(1), 0.0) << "no valid beat before it";
    EXPECT_EQ(classes->getClass(1)->getBeatCount(), 3);
}

TEST_F(StudyEditing, EachLeadUsesItsRPeaksOrItsFusedTimesAndOnlyPositiveDifferences)
{
    // Lead 0: R peaks on both beats, going back in time (ignored).
    // Lead 1: only beat 2 has an R peak, so the fused times give 0.625 s.
    addBeat(1.0, 1.0);
    addBeat(9.0, 9.0);
    addBeat(0.875, 1.625, false);
    TBeat third = beat(2);
    third.setLeadValue(0, TBeat::RPeak, 0.875);
    third.setLeadValue(1, TBeat::RPeak, 5.0);
    beats->updateBeat(third);
    TBeat first = beat(0);
    // Clears the flag directly, so beat 0 keeps its stored value but no longer counts as having an
    // R peak on lead 1.
    first.leadValueFlags[1][TBeat::RPeak] = false;
    beats->updateBeat(first);

    study.markFalseBeat(1);
    EXPECT_EQ(rr(2), 0.625);
}

// Beat 3 is excluded on the list itself, bypassing the study. The study's exclude and reclassify
// calls on it, and an index past the end, then change nothing: no notification, no pending
// analysis and still three classes.
TEST_F(StudyEditing, EditsOfExcludedBeatsChangeNothing)
{
    standardBeats();
    beats->excludeBeat(3);
    study.markFalseBeat(3);
    study.reclassifyBeat(3, "Ventricular");
    study.markFalseBeat(99);
    EXPECT_FALSE(study.needsAnalysis());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(classes->getClassCount(), 3);
}

// Moving beat 5 out of class 3 deletes that class, and the new class takes code 4 rather than the
// freed 3. Its type comes from the label, and the edit sends one notification.
TEST_F(StudyEditing, ReclassifyingABeatGivesItANewClass)
{
    standardBeats();
    study.reclassifyBeat(5, "Ventricular");
    EXPECT_EQ(classes->getClass(3), nullptr);
    TBeatClass* moved = classes->getClass(4);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->getType(), 1);
    EXPECT_EQ(moved->getBeatCount(), 1);
    EXPECT_EQ(beat(5).getClassCode(), 4);
    EXPECT_TRUE(study.needsAnalysis());
    EXPECT_EQ(log, (std::vector<std::string>{"window changed"}));

    // A label the classification refuses leaves the beat where it was.
    EXPECT_THROW(study.reclassifyBeat(4, "Nada"), TextError);
    EXPECT_EQ(beat(4).getClassCode(), 2);
    EXPECT_EQ(classes->getClass(2)->getBeatCount(), 2);
    EXPECT_EQ(classes->getClassCount(), 3);
    EXPECT_EQ(log.size(), 1u);

    // Changing a whole class's type by label keeps its code and sends one more notification.
    study.reclassifyGroup(2, "Supraventricular");
    EXPECT_EQ(classes->getClass(2)->getType(), 3);
    EXPECT_EQ(log.size(), 2u);
}

// Analyses run in name order, not in registration order. PVC sees 7 of the 8 beats because beat 2
// is excluded. Progress starts at 6: class 1 keeps beats 0, 1 and 3, class 2 holds 4 and 6, and
// class 3 holds 5. Beat 7, in the default class, is not counted, and no progress calls come
// between start and finish.
TEST_F(StudyEditing, AnalysesRunInNameOrderOverTheValidBeatsAndAreCurrentAgain)
{
    standardBeats();
    std::vector<std::string> order;
    RecordingAnalysis pvc("PVC", order), arrhythmia("ARRHYTHMIA", order), bigeminy("BIGEMINY", order);
    study.registerAnalysis("PVC", &pvc);
    study.registerAnalysis("ARRHYTHMIA", &arrhythmia);
    study.registerAnalysis("BIGEMINY", &bigeminy);

    study.markFalseBeat(2);
    ASSERT_TRUE(study.needsAnalysis());
    log.clear();
    RunProgress progress;
    study.runAnalyses(&progress);
    EXPECT_EQ(order, (std::vector<std::string>{"ARRHYTHMIA", "BIGEMINY", "PVC"}));
    EXPECT_EQ(pvc.beats, 7) << "the excluded beat is skipped";
    // Six beats are members of the numbered classes.
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"started 6", "finished"}));
    EXPECT_FALSE(study.needsAnalysis());
    EXPECT_EQ(log, (std::vector<std::string>{"window analysed"}));

    order.clear();
    // A run with no progress observer still runs all three analyses, even though nothing is
    // pending.
    study.runAnalyses(nullptr);
    EXPECT_EQ(order.size(), 3u);
}
