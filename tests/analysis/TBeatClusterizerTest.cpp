/*
 * Tests TBeatClusterizer offline and online, and the offline_classification helpers, on a
 * synthetic two-lead recording with regular narrow beats and periodic premature wide ones.
 * RecordingPlan draws the channels and notes each beat's time, RR and kind. Recording then passes
 * those channels to ClassifierRig and fills the beat list from them. RecordingPlan is listed first
 * among the bases, so the channels are filled before ClassifierRig's constructor reads them. Tests
 * check class contents and labels, the progress reports, online merges and the letters produced
 * per beat.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassificationFixtures.h"
#include "analysis/TBeatClass.h"
#include "analysis/TBeatClusterizer.h"
#include "analysis/TOnlineWaveletQRSDetector.h"
#include "signal/TECGWaveletTransform.h"
#include "tools/qrseval/OfflineClassification.h"

namespace {

constexpr int rate = 250;

// Unlike an additive version, this overwrites the channel, and it takes the time in seconds. The
// peak height sits at the centre sample, falling to 0 at ±halfWidth.
void drawTriangle(std::vector<short>& channel, double t, int halfWidth, int height)
{
    const int centre = static_cast<int>(t * rate);
    for (int k = -halfWidth; k <= halfWidth; ++k)
        channel[static_cast<size_t>(centre + k)] =
            static_cast<short>(height * (halfWidth - std::abs(k)) / halfWidth);
}

// 40 beats on two leads: a narrow QRS every 0.8 s, except every fifth beat,
// which comes 0.3 s early with a wide QRS and is followed by a compensatory
// pause. Beat 7 is invalid.
struct RecordingPlan {
    RecordingPlan()
    {
        // Beat b = 0 has RR 0 and lies at 0.5 s. Every five beats span 0.8 × 3 + 0.5 + 1.1 = 4.0
        // s, so beat 39 falls at 31.4 s, which is sample 7850. Its wide half-width of 18 ends well
        // inside the 10000 samples.
        double t = 0.5;
        for (int b = 0; b < 40; ++b) {
            const bool premature = b % 5 == 4;
            // A premature beat (b % 5 == 4) comes after 0.5 s instead of 0.8 s. The next beat
            // waits 1.1 s, so together the two span 1.6 s, or two normal intervals.
            const double rr = b == 0 ? 0.0 : premature ? 0.5 : b % 5 == 0 ? 1.1 : 0.8;
            t += rr;
            for (auto& channel : channels)
                drawTriangle(channel, t, premature ? 18 : 4, premature ? 600 : 400);
            times.push_back(t);
            rrs.push_back(rr);
            kinds.push_back(premature);
        }
    }

    std::vector<std::vector<short>> channels =
        std::vector<std::vector<short>>(2, std::vector<short>(40 * rate, 0));
    std::vector<double> times;
    std::vector<double> rrs;
    // True for the premature beats 4, 9, …, 39, which makes eight of them.
    std::vector<bool> kinds;
};

class Recording : public RecordingPlan, public ClassifierRig {
public:
    explicit Recording(bool online) : ClassifierRig(rate, channels, online)
    {
        for (size_t b = 0; b < times.size(); ++b) {
            // Every beat gets reference RR 0.8 and polarity 1. Premature beats get width 0.14 and
            // the others 0.08.
            TBeat beat = makeBeat(signal.get(), times[b], rrs[b], 0.8, 1, kinds[b] ? 0.14 : 0.08);
            if (b == 7)
                beat.classCode = -1;
            beats->addBeat(beat);
        }
    }

    // Reads the beat back from the list, so any class code the clusterizer has written is
    // included.
    TBeat beat(int i)
    {
        TBeat out;
        beats->getBeat(i, out);
        return out;
    }
};

std::vector<int> classIds(MemoryBeatClassification& classification)
{
    std::vector<int> ids;
    for (TBeatClass* c = classification.getFirstClass(); c; c = classification.getNextClass())
        ids.push_back(c->getId());
    return ids;
}

} // namespace

TEST(BeatClusterizerTest, OfflineClustersBecomeLabelledClassesAtFinish)
{
    Recording r(false);
    r.clusterizer->classifyAll(true);
    // Before finish only the fixed classes hold beats.
    EXPECT_EQ(r.classification->getClassCount(), 0);
    // Beat 0 has no RR and stays in the default class; the invalid beat 7 is the one excluded
    // beat.
    EXPECT_EQ(r.classification->getDefaultClass()->getBeatCount(), 1); // the first beat, no RR
    EXPECT_EQ(r.classification->getExcludedClass()->getBeatCount(), 1);

    r.clusterizer->finish();
    EXPECT_EQ(r.classification->getSaveCount(), 1);
    const std::vector<int> ids = classIds(*r.classification);
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids.front(), 1);
    for (int b = 1; b < 40; ++b) {
        if (b == 7)
            continue;
        const int code = r.beats->beats[static_cast<size_t>(b)].classCode;
        TBeatClass* c = r.classification->getClass(code);
        ASSERT_NE(c, nullptr) << b;
        EXPECT_EQ(c->getLabel(), r.kinds[static_cast<size_t>(b)] ? "Ventricular" : "Normal") << b;
    }
    // Beats 4, 9, …, 39 are the eight premature beats.
    EXPECT_EQ(r.classification->countBeats("Ventricular"), 8);
    // An empty label counts the beats in every class: 40 minus beat 0 and beat 7 gives 38.
    EXPECT_EQ(r.classification->countBeats(""), 38);

    // One group: nothing merged; the classes step ends at exactly 100.
    ASSERT_FALSE(r.progress.reports.empty());
    double lastClasses = -1.0;
    // Each report pairs a step name with a percentage.
    for (const auto& [step, percent] : r.progress.reports) {
        EXPECT_NE(step, "merge");
        if (step == "classes")
            lastClasses = percent;
    }
    EXPECT_EQ(lastClasses, 100.0);
}

TEST(BeatClusterizerTest, OnlineBeatsGoToTheirClassAtOnce)
{
    Recording r(true);
    for (int b = 0; b < 10; ++b)
        r.clusterizer->onBeat(nullptr, r.beat(b));
    EXPECT_EQ(r.classification->getDefaultClass()->getBeatCount(), 1);
    EXPECT_EQ(r.classification->getExcludedClass()->getBeatCount(), 1);
    // Of beats 0 to 9, all but beat 0 (no RR) and beat 7 (invalid) are in classes at once.
    EXPECT_EQ(r.classification->countBeats(""), 8);
    EXPECT_EQ(r.beats->beats[4].classCode, r.beats->beats[9].classCode);
    EXPECT_NE(r.beats->beats[3].classCode, r.beats->beats[4].classCode);

    // A merge of clusters is mirrored in the classes.
    const int kept = r.beats->beats[3].classCode;
    const int merged = r.beats->beats[4].classCode;
    // The merged class disappears and its beats, such as beat 9, take the kept class's code.
    r.clusterizer->clustersMerged(kept, merged);
    EXPECT_EQ(r.classification->getClass(merged), nullptr);
    EXPECT_EQ(r.beats->beats[9].classCode, kept);

    r.clusterizer->finish();
    EXPECT_EQ(r.classification->getClass(kept)->getLabel(), "Normal");
}

TEST(BeatClusterizerTest, BeatsNotClusteredStayInTheDefaultClass)
{
    for (bool noRR : {false, true}) {
        Recording r(false);
        if (noRR)
            for (TBeat& beat : r.beats->beats)
                beat.setValue(TBeat::RR, 0.0);
        // With the argument false, or with every RR zeroed, no beat is clustered. No class is then
        // created at finish, and nothing is reported as progress.
        r.clusterizer->classifyAll(noRR);
        r.clusterizer->finish();
        EXPECT_EQ(r.classification->getClassCount(), 0);
        EXPECT_EQ(r.classification->getDefaultClass()->getBeatCount(), 39);
        EXPECT_EQ(r.classification->getExcludedClass()->getBeatCount(), 1);
        EXPECT_EQ(r.beats->beats[7].classCode, -1);
        EXPECT_EQ(r.classification->getLabel(5), nullptr); // no subtype label added
        EXPECT_TRUE(r.progress.reports.empty());
    }
}

TEST(BeatClusterizerTest, InvalidBeatsGoToTheExcludedClassOnline)
{
    Recording r(true);
    TBeat invalid = r.beat(7);
    // Beat 7 was given class code -1 in Recording.
    ASSERT_FALSE(invalid.isValid());
    r.clusterizer->onBeat(nullptr, invalid);
    EXPECT_EQ(r.classification->getExcludedClass()->getBeatCount(), 1);
    EXPECT_EQ(r.classification->getClassCount(), 0);
    r.clusterizer->finish();
}

TEST(OfflineClassificationTest, EveryBeatGetsTheLetterOfItsClass)
{
    Recording r(false);
    const std::vector<char> letters =
        offline_classification::classifyBeats(r.signal.get(), r.beats.get());
    ASSERT_EQ(letters.size(), 40u);
    EXPECT_EQ(letters[0], 'Q'); // no RR: left in the default class
    EXPECT_EQ(letters[7], 'Q'); // invalid: excluded
    for (size_t b = 1; b < 40; ++b) {
        if (b == 7)
            continue;
        EXPECT_EQ(letters[b], r.kinds[b] ? 'V' : 'N') << b;
    }

    struct Case {
        int type;
        char letter;
    };
    // Types 0 to 3 map to N, V, F and S. Type 4 and the negative type both give Q.
    for (const Case& c : {Case{0, 'N'}, Case{1, 'V'}, Case{2, 'F'}, Case{3, 'S'}, Case{4, 'Q'},
                          Case{-1, 'Q'}})
        EXPECT_EQ(offline_classification::letterOfType(c.type), c.letter) << c.type;
}

TEST(BeatClusterizerTest, ADetectorGivenToStartFeedsTheClassesUntilFinish)
{
    Recording r(true);
    TOnlineWaveletQRSDetector<short> detector;
    // This second clusterizer shares r's classification but is fed only through the detector
    // passed to start.
    TBeatClusterizer clusterizer(r.transform.get(), true);
    clusterizer.setClassification(r.classification.get());
    clusterizer.start(r.beats.get(), r.signal.get(), &detector);
    for (int b = 0; b < 5; ++b)
        detector.notifyBeat(r.beat(b));
    // Five notified beats put four into classes; beat 0 has no RR.
    EXPECT_EQ(r.classification->countBeats(""), 4);
    clusterizer.finish();
    detector.notifyBeat(r.beat(5));
    // After finish, the detector's later beats no longer reach the classes.
    EXPECT_EQ(r.classification->countBeats(""), 4);
    r.clusterizer->finish();
}

TEST(BeatClusterizerTest, GroupsDealtInTurnAreMergedPairwiseAtFinish)
{
    Recording r(false);
    // Two extra groups make three in all, and beats are dealt among them in turn.
    r.clusterizer->createGroup();
    r.clusterizer->createGroup();
    r.clusterizer->classifyAll(true);
    r.clusterizer->finish();

    std::vector<std::pair<std::string, double>> merges;
    for (const auto& report : r.progress.reports)
        if (report.first == "merge")
            merges.push_back(report);
    using Report = std::pair<std::string, double>;
    // Three groups are joined in two pairwise merges, reported at 50 % and then 100 %.
    EXPECT_EQ(merges, (std::vector<Report>{{"merge", 50.0}, {"merge", 100.0}}));
    // Alike beats dealt to the three groups end in one class: the premature
    // beats, the beats after their pause and the others.
    for (int b = 1; b < 40; ++b) {
        if (b == 7)
            continue;
        const int code = r.beats->beats[static_cast<size_t>(b)].classCode;
        // Beat 4 represents the premature beats and beat 5 the beats after a pause (RR 1.1). Beat
        // 1 represents all the others.
        const size_t representative = b % 5 == 4 ? 4 : b % 5 == 0 ? 5 : 1;
        const int expected = r.beats->beats[representative].classCode;
        EXPECT_EQ(code, expected) << b;
    }
    EXPECT_EQ(r.classification->countBeats("Ventricular"), 8);
}
