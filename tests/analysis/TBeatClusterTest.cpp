/*
 * Tests for TBeatCluster and TBeatClusterGroup on synthetic records, where each lead is zero apart
 * from triangular QRS shapes placed one second apart. Record builds the signal, a wavelet
 * transform and a beat list over it, and hands out beats at known times with a chosen RR,
 * reference RR and polarity. A test feeds these beats to a single cluster or to groups and then
 * checks which cluster each beat joins. It also checks the averaged RR values, the order of
 * clusters by size and the result of merging two groups.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ClassificationFixtures.h"
#include "analysis/IBeatClusterGroupObserver.h"
#include "analysis/TBeatCluster.h"
#include "analysis/TBeatClusterGroup.h"
#include "analysis/TBeatClusterizer.h"
#include "signal/TECGWaveletTransform.h"

namespace {

// Sample rate in Hz, used both to place the shapes and to build the signal, so beat b at 1.0 + b s
// has its centre at sample 250 + 250 b.
constexpr int rate = 250;

enum class Shape { Narrow, Wide, Biphasic };

// Adds the triangle to what the channel already holds. At offset k the value is
// height*(halfWidth-|k|)/halfWidth in integer arithmetic, so halfWidth 4 and height 400 give 400
// at the centre, 200 at k = ±2 and 0 at ±4. The caller keeps centre ± halfWidth inside the
// channel.
void drawTriangle(std::vector<short>& channel, int centre, int halfWidth, int height)
{
    for (int k = -halfWidth; k <= halfWidth; ++k)
        channel[static_cast<size_t>(centre + k)] =
            static_cast<short>(channel[static_cast<size_t>(centre + k)] +
                               height * (halfWidth - std::abs(k)) / halfWidth);
}

// The time in seconds becomes a sample index by truncation. The biphasic lobes span
// centre-11..centre-1 and centre+1..centre+11, so they never overlap.
void draw(std::vector<short>& channel, double t, Shape shape)
{
    const int centre = static_cast<int>(t * rate);
    switch (shape) {
    case Shape::Narrow:
        drawTriangle(channel, centre, 4, 400);
        break;
    case Shape::Wide:
        drawTriangle(channel, centre, 20, 400);
        break;
    case Shape::Biphasic:
        drawTriangle(channel, centre - 6, 5, 400);
        drawTriangle(channel, centre + 6, 5, -400);
        break;
    }
}

// A record of 20 s whose beats (one a second from 1 s) have the given shape
// in every lead, except where shapeOf says otherwise.
struct Record {
    // Each lead is 20 s of zeros (5000 samples), so beats up to b = 18 fit even when wide: the
    // centre 4750 plus 20 stays in range. The signal has to exist before the transform and the
    // beat list, because both take its raw pointer.
    Record(int leads, int beatCount, const std::function<Shape(int beat, int lead)>& shapeOf)
    {
        std::vector<std::vector<short>> channels(static_cast<size_t>(leads),
                                                 std::vector<short>(20 * rate, 0));
        for (int b = 0; b < beatCount; ++b)
            for (int lead = 0; lead < leads; ++lead)
                draw(channels[static_cast<size_t>(lead)], 1.0 + b, shapeOf(b, lead));
        signal = makeSignal(rate, channels);
        transform = std::make_unique<TECGWaveletTransform<short>>(signal.get());
        beats = std::make_unique<VectorBeatList>(signal.get());
    }

    // The beat sits at 1.0 + b s, matching where the constructor drew it. Setting index to b lets
    // getMembers report plain beat numbers.
    TBeat beat(int b, double rr = 1.0, double referenceRR = 1.0, int polarity = 1)
    {
        TBeat out = makeBeat(signal.get(), 1.0 + b, rr, referenceRR, polarity);
        out.index = b;
        return out;
    }

    // Declared first, so it is destroyed after the transform and the beat list that point into it.
    std::unique_ptr<TBufferedSignal<short>> signal;
    std::unique_ptr<TECGWaveletTransform<short>> transform;
    std::unique_ptr<VectorBeatList> beats;
};

Shape allNarrow(int, int)
{
    return Shape::Narrow;
}

// Records each (target, merged) pair reported by a group and ignores removals.
struct MergeLog : IBeatClusterGroupObserver {
    void clustersMerged(int target, int merged) override { merges.push_back({target, merged}); }
    void clusterRemoved(int) override {}
    std::vector<std::pair<int, int>> merges;
};

// getNextCluster takes no argument, so the walk relies on a position kept inside the group.
std::vector<int> clusterIds(TBeatClusterGroup& group)
{
    std::vector<int> ids;
    for (TBeatCluster* c = group.getFirstCluster(); c; c = group.getNextCluster())
        ids.push_back(c->getId());
    return ids;
}

} // namespace

TEST(BeatClusterTest, FirstBeatSetsTheDescriptionAndLaterBeatsWeighLess)
{
    Record r(2, 3, allNarrow);
    // A window of 0.1 s before to 0.2 s after the beat is 0.3 s × 250 = 75 samples; keeping every
    // fourth sample (0, 4, …, 72) leaves 19.
    TBeatCluster c(5, r.beats.get(), r.transform.get(), 0.1, 0.2);
    // 75 samples of scale 2 decimated twice.
    EXPECT_EQ(c.getTemplate(0).getCount(), 19);

    c.addBeat(r.beat(0, 0.8, 1.0));
    VectorPropio expected = c.getBeatTemplate(r.beat(0), 0);
    expected.normalize();
    for (int i = 0; i < 19; ++i)
        EXPECT_NEAR(*c.getTemplate(0).at(i), *expected.at(i), 1e-12);
    // Beat 1 is drawn with the same narrow shape as beat 0, so it correlates fully with the
    // template.
    EXPECT_NEAR(c.getCorrelation(r.beat(1), 0), 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(c.getRR(), 0.8);
    EXPECT_DOUBLE_EQ(c.getRRRatio(), 0.8);
    EXPECT_DOUBLE_EQ(c.getQRSWidth(0), 0.08);
    EXPECT_TRUE(c.hasPolarity(1));

    // The second beat weighs half: RR (0.8 + 1.2)/2 = 1.0 and RR ratio (0.8 + 0)/2 = 0.4. The
    // third weighs a quarter.
    c.addBeat(r.beat(1, 1.2, 0.0)); // no reference RR: ratio 0
    EXPECT_DOUBLE_EQ(c.getRR(), 1.0);
    EXPECT_DOUBLE_EQ(c.getRRRatio(), 0.4);
    c.addBeat(r.beat(2, 2.0, 1.0));
    EXPECT_DOUBLE_EQ(c.getRR(), 0.75 * 1.0 + 0.25 * 2.0);
    EXPECT_EQ(c.getBeatCount(), 3);
    EXPECT_EQ(c.getMembers(), (std::set<int>{0, 1, 2}));
}

TEST(BeatClusterTest, TemplateIsTheScaleWindowFromPointOneSecondBefore)
{
    Record r(1, 1, allNarrow);
    TBeatCluster c(1, r.beats.get(), r.transform.get(), 0.1, 0.2);
    std::vector<double> scale(75);
    // (1.0 - 0.1) x 250 is just below 225 in extended precision.
    r.transform->getScale(2)->getSamples(0, 224, 75, scale.data());
    VectorPropio t = c.getBeatTemplate(r.beat(0), 0);
    ASSERT_EQ(t.getCount(), 19);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(*t.at(i), scale[static_cast<size_t>(4 * i)]) << i;
}

TEST(BeatClusterGroupTest, BeatsWithoutAnyQRSPolarityAlwaysOpenANewCluster)
{
    for (int leads : {2, 6}) {
        Record r(leads, 3, allNarrow);
        TBeatClusterGroup group(r.transform.get(), r.beats.get(), 1);
        // Cluster ids start at the group's third constructor argument and rise by one for each new
        // cluster.
        EXPECT_EQ(group.addBeat(r.beat(0, 1.0, 1.0, 0)), 1);
        EXPECT_EQ(group.addBeat(r.beat(1, 1.0, 1.0, 0)), 2);
        // A beat with polarity 1 still opens a new cluster, because the existing clusters were
        // built from beats with polarity 0.
        EXPECT_EQ(group.addBeat(r.beat(2, 1.0, 1.0, 1)), 3) << leads;
    }
}

TEST(BeatClusterGroupTest, AlikeBeatsJoinTheLargestAcceptingCluster)
{
    Record r(2, 8, [](int b, int) { return b == 3 ? Shape::Wide : Shape::Narrow; });
    TBeatClusterGroup group(r.transform.get(), r.beats.get(), 100001);
    struct Case {
        int beat;
        double rr, referenceRR;
        int expected;
    };
    // Beat 5 returns to 100001, which already holds beats 0 and 1.
    for (const Case& c : {Case{0, 1.0, 1.0, 100001}, Case{1, 1.05, 1.05, 100001},
                          Case{2, 1.2, 1.2, 100002},    // RR too far
                          Case{3, 1.0, 1.0, 100003},    // other shape
                          Case{4, 1.0, 0.96, 100004},   // RR ratio too far
                          Case{5, 0.95, 0.95, 100001}})
        EXPECT_EQ(group.addBeat(r.beat(c.beat, c.rr, c.referenceRR)), c.expected) << c.beat;
    // 100001 holds three beats and leads; the single-beat clusters keep their creation order
    // behind it.
    EXPECT_EQ(clusterIds(group), (std::vector<int>{100001, 100002, 100003, 100004}));
}

TEST(BeatClusterGroupTest, FewLeadsNeedEveryLeadWhileManyLeadsNeedTheBestOne)
{
    // Lead 0 keeps its shape in beat 1; the other leads change.
    auto shapes = [](int b, int lead) { return b == 1 && lead > 0 ? Shape::Wide : Shape::Narrow; };
    Record few(2, 2, shapes);
    TBeatClusterGroup fewGroup(few.transform.get(), few.beats.get(), 1);
    fewGroup.addBeat(few.beat(0));
    // With two leads, the wide shape on lead 1 alone is enough to refuse the match.
    EXPECT_EQ(fewGroup.addBeat(few.beat(1)), 2);

    Record many(6, 2, shapes);
    TBeatClusterGroup manyGroup(many.transform.get(), many.beats.get(), 1);
    manyGroup.addBeat(many.beat(0));
    // With six leads, lead 0 matching is enough, although leads 1 to 5 changed shape.
    EXPECT_EQ(manyGroup.addBeat(many.beat(1)), 1);
}

TEST(BeatClusterGroupTest, PolarityPatternDecidesWithFewLeadsEvenForAlikeShapes)
{
    Record r(2, 2, allNarrow);
    TBeatClusterGroup group(r.transform.get(), r.beats.get(), 1);
    group.addBeat(r.beat(0));
    TBeat second = r.beat(1);
    second.setLeadValue(1, TBeat::QRSPolarity, 0.0);
    TBeatCluster* first = group.getFirstCluster();
    // A zero polarity on one lead still passes matchesPolarity, but it breaks the per-lead
    // pattern. That pattern decides findCluster here.
    EXPECT_TRUE(first->matchesPolarity(second));
    EXPECT_FALSE(first->matchesPolarityPattern(second));
    EXPECT_EQ(group.findCluster(second), nullptr);
    second.setLeadValue(1, TBeat::QRSPolarity, -1.0);
    // An opposite sign on a lead, unlike a zero, fails matchesPolarity itself.
    EXPECT_FALSE(first->matchesPolarity(second));
}

TEST(BeatClusterGroupTest, EqualCountsKeepCreationOrder)
{
    Record r(2, 6, [](int b, int) {
        return b == 1 || b == 4 ? Shape::Wide : b == 2 || b == 5 ? Shape::Biphasic : Shape::Narrow;
    });
    TBeatClusterGroup group(r.transform.get(), r.beats.get(), 1);
    group.addBeat(r.beat(0));
    group.addBeat(r.beat(1));
    group.addBeat(r.beat(2));
    EXPECT_EQ(clusterIds(group), (std::vector<int>{1, 2, 3}));
    group.addBeat(r.beat(5)); // biphasic
    // Cluster 3 now holds two beats and moves ahead of the one-beat clusters, which stay in order
    // 1, 2.
    EXPECT_EQ(clusterIds(group), (std::vector<int>{3, 1, 2}));
    group.addBeat(r.beat(4)); // wide
    // Cluster 2 also reaches two beats and passes cluster 1, but not cluster 3. A cluster moves
    // ahead only of clusters with fewer beats, so ties stay where they are.
    EXPECT_EQ(clusterIds(group), (std::vector<int>{3, 2, 1}));
}

TEST(BeatClusterGroupTest, ClusterDistance)
{
    Record r(2, 4, [](int b, int) { return b == 3 ? Shape::Wide : Shape::Narrow; });
    auto cluster = [&](int id, int b, double rr, double referenceRR, int polarity) {
        auto c = std::make_unique<TBeatCluster>(id, r.beats.get(), r.transform.get(), 0.1, 0.2);
        c->addBeat(r.beat(b, rr, referenceRR, polarity));
        return c;
    };
    // Every comparison is made against one cluster holding beat 0 with RR 1.0, RR ratio 1.0 and
    // polarity 1.
    auto base = cluster(1, 0, 1.0, 1.0, 1);
    struct Case {
        int beat;
        double rr, referenceRR;
        int polarity;
        double distance;
    };
    // Identical clusters give 0.0. An RR off by 5 %, or an RR ratio off by 2 %, gives 0.25. Any
    // refused feature gives -1.0.
    for (const Case& c : {Case{1, 1.0, 1.0, 1, 0.0}, Case{1, 1.05, 1.05, 1, 0.25},
                          Case{1, 1.0, 1.0 / 1.02, 1, 0.25},
                          Case{1, 1.0, 1.0, -1, -1.0},       // polarity
                          Case{1, 1.2, 1.2, 1, -1.0},        // RR
                          Case{1, 1.0, 0.9, 1, -1.0},        // RR ratio
                          Case{3, 1.0, 1.0, 1, -1.0}}) {     // shape
        auto other = cluster(2, c.beat, c.rr, c.referenceRR, c.polarity);
        EXPECT_NEAR(TBeatClusterizer::clusterDistance(*base, *other), c.distance, 1e-9)
            << c.beat << " " << c.rr << " " << c.referenceRR << " " << c.polarity;
    }
    // A long RR against a short one is refused before the tolerance applies.
    auto slow = cluster(3, 1, 2.1, 2.1, 1);
    // 1.4/2.1 ≈ 0.67 is refused.
    auto quick = cluster(4, 2, 1.4, 1.4, 1);
    EXPECT_EQ(TBeatClusterizer::clusterDistance(*slow, *quick), -1.0);
}

TEST(BeatClusterGroupTest, MergeJoinsCompatibleClustersIntoTheLargerOne)
{
    Record r(2, 6, [](int b, int) { return b == 5 ? Shape::Wide : Shape::Narrow; });
    TBeatClusterGroup a(r.transform.get(), r.beats.get(), 1);
    // Group b numbers its clusters from 100001, so its ids can be told apart from those of a. It
    // is heap-allocated so it can be deleted while a keeps using what the merge took from it.
    TBeatClusterGroup* b = new TBeatClusterGroup(r.transform.get(), r.beats.get(), 100001);
    MergeLog log;
    a.addObserver(&log);
    a.addBeat(r.beat(0));
    a.addBeat(r.beat(2));
    b->addBeat(r.beat(1, 1.02, 1.0));
    b->addBeat(r.beat(3, 1.02, 1.0));
    b->addBeat(r.beat(4, 1.02, 1.0));
    // Beats 1, 3 and 4 form 100001 (three beats) in b, and the wide beat 5 forms 100002.
    b->addBeat(r.beat(5)); // wide: stays on its own
    a.merge(*b);
    delete b;

    // The smaller cluster 1 (beats 0 and 2) is merged into the larger 100001. The observer sees
    // the larger cluster as the target.
    EXPECT_EQ(log.merges, (std::vector<std::pair<int, int>>{{100001, 1}}));
    ASSERT_EQ(a.getClusterCount(), 2);
    TBeatCluster* first = a.getFirstCluster();
    EXPECT_EQ(first->getId(), 100001);
    EXPECT_EQ(first->getBeatCount(), 5);
    EXPECT_EQ(first->getMembers(), (std::set<int>{0, 1, 2, 3, 4}));
    // The RRs are weighted by beat count, 3/5 for b's cluster and 2/5 for a's.
    EXPECT_NEAR(first->getRR(), 0.6 * 1.02 + 0.4 * 1.0, 1e-12);
    EXPECT_EQ(a.getNextCluster()->getId(), 100002);
    // The clusters now live in a and are still used after b is deleted, so a releases them itself.
    a.deleteClusters();
}

TEST(BeatClusterGroupTest, MergeOfIncompatibleClustersKeepsThemAll)
{
    // In b, beat 1 is wide and beat 2 has RR 1.5, so neither can join a's narrow cluster with RR
    // 1.0.
    Record r(2, 3, [](int b, int) { return b == 1 ? Shape::Wide : Shape::Narrow; });
    TBeatClusterGroup a(r.transform.get(), r.beats.get(), 1);
    auto* b = new TBeatClusterGroup(r.transform.get(), r.beats.get(), 100001);
    MergeLog log;
    a.addObserver(&log);
    a.addBeat(r.beat(0));
    b->addBeat(r.beat(1));
    b->addBeat(r.beat(2, 1.5, 1.5));
    a.merge(*b);
    delete b;
    EXPECT_TRUE(log.merges.empty());
    // All three clusters hold one beat each, so a's own cluster stays first and b's follow in
    // their order.
    EXPECT_EQ(clusterIds(a), (std::vector<int>{1, 100001, 100002}));
    a.deleteClusters();
}
