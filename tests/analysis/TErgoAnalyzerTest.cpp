/*
 * Checks the order in which the analyzer drives its analyses and observers, using fakes that
 * append to one shared log. Each analysis is reset, observers hear the start with a member total,
 * then progress every thousand valid beats. Each analysis finishes with its beat count, and
 * observers then hear the end. Offline runs pass only valid beats, in index order; online runs
 * take the beats a detector notifies until finish detaches it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RhythmFixture.h"
#include "analysis/IErgoAnalyzerObserver.h"
#include "analysis/TOnlineQRSDetector.h"

using ::testing::ElementsAre;

namespace {

// Writes every call it receives into a log shared with the other fakes, so the
// order across analyses and observers shows.
class LoggingAnalysis : public TErgoAnalysis {
public:
    LoggingAnalysis(std::string name, std::vector<std::string>& log, TBeatClassification* expected)
        : name(std::move(name)), log(log), expectedClassification(expected)
    {
    }

    void reset() override { log.push_back(name + " reset"); }
    // Beats are counted and their indices kept rather than logged, so the log shows call order;
    // the check confirms that the inherited classification pointer is the one given to the
    // analyzer.
    void processBeat(const TBeat& beat) override
    {
        ++beatsSeen;
        indices.push_back(beat.getIndex());
        EXPECT_EQ(classification, expectedClassification);
    }
    // The count in this entry proves that finish comes after the last beat.
    void finish() override { log.push_back(name + " finish " + std::to_string(beatsSeen)); }

    std::string name;
    std::vector<std::string>& log;
    int beatsSeen = 0;
    TBeatClassification* expectedClassification;
    std::vector<int> indices;
};

class LoggingObserver : public IErgoAnalyzerObserver {
public:
    explicit LoggingObserver(std::vector<std::string>& log) : log(log) {}
    void analysisStarted(std::int32_t total) override { log.push_back("started " + std::to_string(total)); }
    void analysisProgress(std::int32_t n) override { log.push_back("progress " + std::to_string(n)); }
    void analysisFinished() override { log.push_back("finished"); }
    std::vector<std::string>& log;
};

// A detector that finds nothing by itself; the test hands beats to its
// observers directly.
class SilentDetector : public TOnlineQRSDetector {
public:
    // No channel ever yields a candidate, so the only beats are those the test passes to
    // notifyBeat.
    int detectChannel(int, int, int, BeatData*) override { return 0; }
};

} // namespace

class ErgoAnalyzerTest : public RhythmFixture {};

TEST_F(ErgoAnalyzerTest, OfflineRunPassesValidBeatsInOrderAndReportsEveryThousand)
{
    // 2500 valid beats with excluded ones among them.
    for (int i = 0; i < 2500; ++i) {
        addBeat('N', i);
        // An excluded X beat follows every seventh N from i = 3 on, giving 357 excluded beats
        // among 2857.
        if (i % 7 == 3)
            addBeat('X', i + 0.5);
    }
    // The total counts the members of the numbered classes, not the beats.
    const std::vector<int> members(2400, 0);
    classification->getClass(1)->setBeatIndices(2400, members.data());
    // The default class's 50 members are left out of the 2400 reported at the start.
    classification->getDefaultClass()->setBeatIndices(50, members.data());

    std::vector<std::string> log;
    LoggingAnalysis first("first", log, classification.get()), second("second", log, classification.get());
    LoggingObserver observer(log);
    TErgoAnalyzer analyzer;
    analyzer.addAnalysis(&first);
    analyzer.addAnalysis(&second);
    analyzer.addObserver(&observer);
    analyzer.analyze(classification.get());

    // Progress appears at 1000 and 2000 but not at 2500, so only whole thousands are reported.
    EXPECT_THAT(log, ElementsAre("first reset", "second reset", "started 2400", "progress 1000",
                                 "progress 2000", "first finish 2500", "second finish 2500", "finished"));
    ASSERT_EQ(first.indices.size(), 2500u);
    for (size_t i = 1; i < first.indices.size(); ++i) {
        ASSERT_LT(first.indices[i - 1], first.indices[i]);
        // Strictly rising indices with no class code of -1 show that the X beats were skipped and
        // no beat was repeated.
        ASSERT_NE(beats.beats[static_cast<size_t>(first.indices[i])].classCode, -1);
    }
}

TEST_F(ErgoAnalyzerTest, ProgressNeedsAThousandValidBeats)
{
    struct Case {
        int validBeats;
        std::vector<std::string> expected;
    };
    // No class members are set here, so each start reports 0, and 999 valid beats plus one
    // excluded beat stay short of the first progress report.
    const Case cases[] = {
        {0, {"a reset", "started 0", "a finish 0", "finished"}},
        {999, {"a reset", "started 0", "a finish 999", "finished"}},
        {1000, {"a reset", "started 0", "progress 1000", "a finish 1000", "finished"}},
    };
    for (const Case& c : cases) {
        beats.beats.clear();
        for (int i = 0; i < c.validBeats; ++i)
            addBeat('D', i);
        addBeat('X', c.validBeats); // an excluded beat is never counted
        std::vector<std::string> log;
        LoggingAnalysis analysis("a", log, classification.get());
        LoggingObserver observer(log);
        TErgoAnalyzer analyzer;
        analyzer.addAnalysis(&analysis);
        analyzer.addObserver(&observer);
        analyzer.analyze(classification.get());
        EXPECT_EQ(log, c.expected) << c.validBeats << " valid beats";
    }
}

TEST_F(ErgoAnalyzerTest, AnAnalysisAddedTwiceRunsTwice)
{
    addBeats("NNN");
    std::vector<std::string> log;
    LoggingAnalysis analysis("a", log, classification.get());
    TErgoAnalyzer analyzer;
    analyzer.addAnalysis(&analysis);
    analyzer.addAnalysis(&analysis);
    analyzer.analyze(classification.get());
    // Each registration receives all three beats, and both finishes follow the last beat, so both
    // log the shared count of 6.
    EXPECT_EQ(analysis.beatsSeen, 6);
    EXPECT_THAT(log, ElementsAre("a reset", "a reset", "a finish 6", "a finish 6"));
}

TEST_F(ErgoAnalyzerTest, OnlineRunFollowsTheDetectorUntilFinished)
{
    std::vector<std::string> log;
    LoggingAnalysis analysis("a", log, classification.get());
    SilentDetector detector;
    TErgoAnalyzer analyzer;
    analyzer.addAnalysis(&analysis);

    analyzer.start(classification.get(), &detector);
    TBeat beat(4, &signal);
    detector.notifyBeat(beat);
    detector.notifyBeat(beat);
    analyzer.finish();
    detector.notifyBeat(beat); // detached: not seen
    analyzer.finish();         // a second finish leaves the detector alone

    // Both notified beats keep the index 4 they were built with; the beat sent after the first
    // finish is absent.
    EXPECT_EQ(analysis.indices, (std::vector<int>{4, 4}));
    // The second finish still reaches the analysis and logs the same count.
    EXPECT_THAT(log, ElementsAre("a reset", "a finish 2", "a finish 2"));
}
