/*
 * Tests TBeatClass on a synthetic two-lead 250 Hz recording and a four-beat VectorBeatList built
 * with the fixture helpers. SetUp places a triangular pulse and a matching beat at 1, 2, 3 and 4
 * s. The tests add, remove and merge beats, then check the class's running sums and means for RR,
 * RR difference, polarity, QRS width and template, along with the class codes written back into
 * the beat list. window() recomputes an expected template from the raw samples to compare against
 * the class's own.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassificationFixtures.h"
#include "analysis/TBeatClass.h"
#include "platform/TextError.h"

namespace {

// Sample rate in Hz; ten seconds gives 2500 samples per lead, and half a second, the template
// length, gives 125.
constexpr int rate = 250;

// Two leads, 10 s: a triangular pulse of height h (lead 1 inverted) at each
// of the given times.
std::vector<std::vector<short>> pulses(const std::vector<std::pair<double, short>>& at)
{
    std::vector<std::vector<short>> channels(2, std::vector<short>(10 * rate, 0));
    for (auto [t, h] : at) {
        // Pulse centre as a sample index: 2.0 s gives sample 500.
        const int centre = static_cast<int>(t * rate);
        for (int k = -5; k <= 5; ++k) {
            // Linear taper over 11 samples; for h = 100 the values are 100 at the centre, 80 one
            // sample away and 0 five samples away.
            const short v = static_cast<short>(h * (5 - std::abs(k)) / 5);
            channels[0][static_cast<size_t>(centre + k)] = v;
            channels[1][static_cast<size_t>(centre + k)] = static_cast<short>(-v);
        }
    }
    return channels;
}

class BeatClassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        assignTypeLabels();
        // Height 0 at 4.0 s leaves that beat's stretch flat, all zeros.
        signal = makeSignal(rate, pulses({{1.0, 100}, {2.0, 300}, {3.0, 200}, {4.0, 0}}));
        beats = std::make_unique<VectorBeatList>(signal.get());
        // The expected mean RR difference (−0.2, 0.1, −0.4) equals the second argument minus the
        // third for beats 0 to 2, and the expected polarities +1, −1, +1 follow the fifth.
        beats->addBeat(makeBeat(signal.get(), 1.0, 0.8, 1.0, 1, 0.08));
        beats->addBeat(makeBeat(signal.get(), 2.0, 1.0, 0.9, -1, 0.0)); // no width
        beats->addBeat(makeBeat(signal.get(), 3.0, 0.6, 1.0, 1, 0.10));
        beats->addBeat(makeBeat(signal.get(), 4.0, 0.9, 0.9, 1, 0.09)); // flat
    }

    // Expected template: 125 samples from 0.1 s before t, mean removed, scaled to unit Euclidean
    // norm, so pulses of any height give the same vector.
    std::vector<double> window(double t, int lead)
    {
        std::vector<double> v(125);
        // In extended precision (1.0 - 0.1) x 250 is just below 225: the
        // window starts at sample 224.
        const long double start = (static_cast<long double>(t) - 0.1) * rate;
        signal->getSamples(lead, static_cast<int>(start), 125, v.data());
        double mean = 0.0;
        for (double x : v)
            mean += x / 125;
        double norm = 0.0;
        for (double& x : v) {
            x -= mean;
            norm += x * x;
        }
        for (double& x : v)
            x /= std::sqrt(norm);
        return v;
    }

    std::unique_ptr<TBufferedSignal<short>> signal;
    std::unique_ptr<VectorBeatList> beats;
};

// Checks the count first, then each element within 1e-12.
void expectVectorNear(const VectorPropio& v, const std::vector<double>& expected)
{
    ASSERT_EQ(v.getCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < v.getCount(); ++i)
        EXPECT_NEAR(*v.at(i), expected[static_cast<size_t>(i)], 1e-12) << i;
}

} // namespace

TEST_F(BeatClassTest, TemplateLengthIsHalfASecond)
{
    // 250 Hz × 0.5 s = 125; at 800 Hz the length is 400, even though that signal holds only 10
    // samples.
    EXPECT_EQ(TBeatClass(1, signal.get(), beats.get()).getTemplateLength(), 125);
    auto fast = makeSignal(800, {std::vector<short>(10)});
    EXPECT_EQ(TBeatClass(1, fast.get(), beats.get()).getTemplateLength(), 400);
}

TEST_F(BeatClassTest, AddedBeatsMakeTheMeansAndAreRecodedInTheList)
{
    TBeatClass c(7, signal.get(), beats.get());
    c.addBeat(0);
    c.addBeat(1);
    c.addBeat(2);
    EXPECT_EQ(c.getBeatCount(), 3);
    EXPECT_NEAR(c.getMeanRR(), (0.8 + 1.0 + 0.6) / 3, 1e-12);
    EXPECT_NEAR(c.getMeanRRDifference(), (-0.2 + 0.1 - 0.4) / 3, 1e-12);
    // The member polarities sum to +1, so the class polarity is 1.
    EXPECT_EQ(c.getPolarity(0), 1); // +1 -1 +1
    EXPECT_EQ(c.getPolaritySum(0), 1.0);
    // Every member counts in the divisor, also the one without a width.
    EXPECT_NEAR(c.getMeanQRSWidth(0), (0.08 + 0.10) / 3, 1e-12);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(beats->beats[static_cast<size_t>(i)].classCode, 7);
    // Beat 3 was never added and keeps class code 0.
    EXPECT_EQ(beats->beats[3].classCode, 0);

    // The three pulses have one shape: the mean template is that shape.
    expectVectorNear(c.getTemplate(0), window(1.0, 0));
    // Lead 1 is inverted and the beat at 2.0 s is three times taller, yet normalisation makes its
    // window match the mean.
    expectVectorNear(c.getTemplate(1), window(2.0, 1));
}

TEST_F(BeatClassTest, TemplatesOfNoMemberOrFlatMembersAreZeros)
{
    TBeatClass empty(1, signal.get(), beats.get());
    // With no members, the template and means come back as zeros.
    expectVectorNear(empty.getTemplate(0), std::vector<double>(125, 0.0));
    EXPECT_EQ(empty.getMeanRR(), 0.0);
    EXPECT_EQ(empty.getMeanQRSWidth(0), 0.0);
    EXPECT_EQ(empty.getPolarity(0), 0);

    TBeatClass flat(2, signal.get(), beats.get());
    // The flat beat alone leaves a zero template.
    flat.addBeat(3);
    expectVectorNear(flat.getTemplate(1), std::vector<double>(125, 0.0));
}

TEST_F(BeatClassTest, RemoveBeatTakesBackOnlyTheFirstEntry)
{
    TBeatClass c(2, signal.get(), beats.get());
    c.addBeat(0);
    c.addBeat(2);
    c.addBeat(0);

    // Removing a beat that is not a member changes nothing.
    c.removeBeat(1); // not a member
    EXPECT_EQ(c.getBeatCount(), 3);

    // Beat 0 was added twice; one removal leaves the order 2, 0, so the earlier entry is the one
    // taken out.
    c.removeBeat(0);
    ASSERT_EQ(c.getBeatCount(), 2);
    int indices[2];
    c.getBeatIndices(indices);
    EXPECT_EQ(indices[0], 2);
    EXPECT_EQ(indices[1], 0);
    // 0.6 + 0.8 are the RRs of beats 2 and 0, the remaining entries.
    EXPECT_NEAR(c.getRRSum(), 0.6 + 0.8, 1e-12);
    EXPECT_NEAR(c.getQRSWidthSum(0), 0.10 + 0.08, 1e-12);
    EXPECT_EQ(beats->beats[0].classCode, 2); // the caller re-codes a removed beat

    // Once every entry is removed, all sums return to zero within rounding.
    c.removeBeat(0);
    c.removeBeat(2);
    EXPECT_EQ(c.getBeatCount(), 0);
    EXPECT_NEAR(c.getRRSum(), 0.0, 1e-12);
    EXPECT_NEAR(c.getRRDifferenceSum(), 0.0, 1e-12);
    EXPECT_EQ(c.getPolaritySum(1), 0.0);
    std::vector<double> sum(125);
    c.getTemplateSum(0, sum.data());
    for (double x : sum)
        EXPECT_NEAR(x, 0.0, 1e-12);
}

TEST_F(BeatClassTest, MergeMovesTheBeatsAndAddsTheSums)
{
    TBeatClass a(1, signal.get(), beats.get());
    TBeatClass b(2, signal.get(), beats.get());
    a.addBeat(0);
    b.addBeat(1);
    b.addBeat(2);
    // a takes b's beats, so b's beats are re-coded to 1 and their sums added to a's.
    a.merge(b);
    EXPECT_EQ(a.getBeatCount(), 3);
    EXPECT_NEAR(a.getMeanRR(), (0.8 + 1.0 + 0.6) / 3, 1e-12);
    EXPECT_EQ(a.getPolaritySum(0), 1.0);
    EXPECT_NEAR(a.getQRSWidthSum(0), 0.18, 1e-12);
    EXPECT_EQ(beats->beats[1].classCode, 1);
    EXPECT_EQ(beats->beats[2].classCode, 1);
    EXPECT_EQ(b.getBeatCount(), 2); // the caller deletes it
}

TEST_F(BeatClassTest, ABeatTheListDoesNotHoldIsRefusedWithoutAnyChange)
{
    TBeatClass c(1, signal.get(), beats.get());
    c.addBeat(0);
    const int updates = beats->updates;
    // 4 is one past the last index and −1 is below the first.
    for (int index : {4, -1}) {
        try {
            c.addBeat(index);
            ADD_FAILURE() << "no throw for " << index;
        } catch (const TextError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "TBeatClass::addBeat : el latido especificado no existe en la lista de "
                      "latidos");
        }
    }
    EXPECT_EQ(c.getBeatCount(), 1);
    EXPECT_NEAR(c.getRRSum(), 0.8, 1e-12);
    // The list's update counter is unchanged, so the failed adds wrote nothing to the beat list.
    EXPECT_EQ(beats->updates, updates);
    EXPECT_EQ(beats->getCount(), 4);
}

TEST_F(BeatClassTest, UpdateRRSumsReadsTheBeatsAgain)
{
    TBeatClass c(1, signal.get(), beats.get());
    c.addBeat(0);
    c.addBeat(2);
    // Changed after the beat joined, so the stored sum is stale until updateRRSums runs.
    beats->beats[0].setValue(TBeat::RR, 1.2);
    // The 99.0 is overwritten by the recomputation from the beats.
    c.setRRSum(99.0);
    c.updateRRSums();
    EXPECT_NEAR(c.getRRSum(), 1.2 + 0.6, 1e-12);
    // 1.2 − 1.0 = 0.2 for beat 0 after its RR change, and 0.6 − 1.0 = −0.4 for beat 2.
    EXPECT_NEAR(c.getRRDifferenceSum(), 0.2 - 0.4, 1e-12);
}
