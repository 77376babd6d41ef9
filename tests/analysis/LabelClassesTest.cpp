#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassificationFixtures.h"
#include "analysis/TBeatClass.h"
#include "analysis/TBeatClusterizer.h"
#include "signal/TECGWaveletTransform.h"

namespace {

constexpr int rate = 250;
constexpr int templateLength = 125;

// What a class looks like to the labelling. ratio is mean RR over mean
// reference RR; 0 stands for a reference RR of 0. sigma is the width in
// samples of the Gaussian bump of its template: bumps of sigma 3 correlate
// fully, 3 and 6 at 0.89 (neither like nor unlike), 3 and 12 at 0.69.
struct ClassSpec {
    int count;
    double meanRR;
    double ratio;
    double sigma;
    double width;
    int polarity = 1;
};

const ClassSpec referenceSpec{100, 0.8, 1.0, 3, 0.08};

// A started offline clusterizer over 300 regular beats, whose classes the
// tests fill directly with the sums of the wanted features.
class Labelling : public ClassifierRig {
public:
    Labelling() : ClassifierRig(rate, {std::vector<short>(2560), std::vector<short>(2560)}, false)
    {
        for (int i = 0; i < 300; ++i)
            beats->addBeat(makeBeat(signal.get(), 0.5 + 0.02 * i, 0.8, 0.8));
    }

    // finish also frees the clusterizer's cluster group.
    ~Labelling() { clusterizer->finish(); }

    TBeatClass* addClass(const ClassSpec& shape, int firstMember = 0)
    {
        TBeatClass* c = classification->createNewClass();
        std::vector<int> members;
        for (int i = 0; i < shape.count; ++i)
            members.push_back(firstMember + i);
        c->setBeatIndices(shape.count, members.data());
        const double reference = shape.ratio > 0.0 ? shape.meanRR / shape.ratio : 0.0;
        c->setRRSum(shape.count * shape.meanRR);
        c->setRRDifferenceSum(shape.count * (shape.meanRR - reference));
        std::vector<double> bump(templateLength);
        for (int i = 0; i < templateLength; ++i)
            bump[static_cast<size_t>(i)] =
                std::exp(-0.5 * std::pow((i - 40) / shape.sigma, 2.0)) * shape.count;
        for (int lead = 0; lead < 2; ++lead) {
            c->setTemplateSum(lead, bump.data());
            c->setPolaritySum(lead, shape.polarity * shape.count);
            c->setQRSWidthSum(lead, shape.width * shape.count);
        }
        return c;
    }
};

class LabelClassesTest : public ::testing::Test, public Labelling {};

} // namespace

TEST_F(LabelClassesTest, AnOnlyClassOnTimeIsNormalAndTheSubtypeLabelsAreAdded)
{
    TBeatClass* c = addClass(referenceSpec);
    clusterizer->labelClasses();
    EXPECT_EQ(c->getLabel(), "Normal");
    EXPECT_STREQ(classification->getLabel(5), "Indeterminado/RR indeterminado");
    EXPECT_STREQ(classification->getLabel(6), "Indeterminado/RR prematuro");
    EXPECT_STREQ(classification->getLabel(7), "Indeterminado/RR compensatorio");
    EXPECT_STREQ(classification->getLabel(8), "Indeterminado/RR normal");
    EXPECT_TRUE(progress.reports.empty());
}

TEST_F(LabelClassesTest, NoClassAtAllLabelsNothing)
{
    clusterizer->labelClasses();
    EXPECT_EQ(classification->getLabel(5), nullptr);
}

TEST_F(LabelClassesTest, TheReferenceIsTheLargestClassOfRegularRhythm)
{
    TBeatClass* slow = addClass({50, 1.8, 1.0, 3, 0.08});
    TBeatClass* fast = addClass({40, 0.45, 1.0, 3, 0.08});
    TBeatClass* early = addClass({30, 0.7, 0.9, 3, 0.08}); // (RR + difference) / RR below 0.95
    TBeatClass* first = addClass({20, 0.9, 1.0, 3, 0.08});
    TBeatClass* second = addClass({20, 1.0, 1.0, 12, 0.14}); // as large, created later
    clusterizer->labelClasses();
    EXPECT_EQ(first->getLabel(), "Normal");
    EXPECT_EQ(second->getLabel(), "Ventricular"); // wide and unlike the reference
    EXPECT_NE(slow->getType(), -1);
    EXPECT_NE(fast->getType(), -1);
    EXPECT_NE(early->getType(), -1);
}

TEST_F(LabelClassesTest, WithoutARegularClassTheLargestIsTheReference)
{
    TBeatClass* slow = addClass({50, 1.8, 1.0, 12, 0.14});
    TBeatClass* fast = addClass({40, 0.45, 0.6, 3, 0.08});
    clusterizer->labelClasses();
    EXPECT_EQ(slow->getLabel(), "Normal");
    EXPECT_NE(fast->getType(), -1);
}

TEST(LabellingRulesTest, EachRuleGivesItsType)
{
    struct Case {
        const char* rule;
        ClassSpec shape;
        int type;
    };
    // Every class differs from the reference by 0.3 s of RR, so none is
    // matched to it as a similar class and the rules decide.
    const Case cases[] = {
        {"1 OT NA CH", {5, 1.1, 1.0, 3, 0.08}, 0},
        {"2 MU PR WI CL", {5, 0.5, 0.6, 12, 0.14}, 1},
        {"3 PR NA CH", {5, 0.5, 0.6, 3, 0.08}, 3},
        {"4 OT NA not CL", {5, 1.1, 1.0, 6, 0.08}, 0},
        {"5 OT not WI CH", {5, 1.1, 1.0, 3, 0.11}, 0},
        {"6 MU PR WI not CH", {5, 0.5, 0.6, 6, 0.14}, 1},
        {"7 MU PR not NA CL", {5, 0.5, 0.6, 12, 0.11}, 1},
        {"8 OT not WI not CL", {5, 1.1, 1.0, 6, 0.11}, 0},
        {"9 not PR not WI CH", {5, 1.1, 0.9, 3, 0.11}, 0},
        {"10 PR CH", {5, 0.5, 0.6, 3, 0.14}, 3},
        {"11 MU PR CL", {5, 0.5, 0.6, 12, 0.08}, 1},
        {"13 MU WI CL", {5, 1.1, 0.9, 12, 0.14}, 1},
        {"14 MU not PR CH", {5, 1.1, 0.9, 3, 0.14}, 0},
        {"15 MU OT not WI", {5, 1.1, 1.0, 12, 0.11}, 0},
        {"16 BG OT", {5, 1.1, 1.0, 6, 0.14}, 0},
        {"17 none", {2, 1.1, 1.0, 6, 0.14}, 4},
        {"no polarity: no correlation, no width", {5, 1.1, 0.9, 3, 0.08, 0}, 4},
    };
    for (const Case& c : cases) {
        Labelling run;
        run.addClass(referenceSpec);
        TBeatClass* judged = run.addClass(c.shape, 100);
        run.clusterizer->labelClasses();
        EXPECT_EQ(judged->getType(), c.type) << c.rule;
    }
}

TEST_F(LabelClassesTest, ASimilarEarlierClassGivesItsType)
{
    addClass(referenceSpec);
    TBeatClass* ventricular = addClass({50, 0.5, 0.6, 12, 0.14}, 100);
    // Alone it would end unclassified (one beat, not wide); like the
    // ventricular class in shape and rhythm it is ventricular.
    TBeatClass* lone = addClass({1, 0.55, 0.6, 12, 0.11}, 150);
    clusterizer->labelClasses();
    EXPECT_EQ(ventricular->getType(), 1);
    EXPECT_EQ(lone->getType(), 1);
}

TEST_F(LabelClassesTest, UnclassifiedClassesGetTheirRRSubtype)
{
    addClass(referenceSpec);
    struct Case {
        ClassSpec shape;
        const char* label;
    };
    const Case cases[] = {
        {{2, 0.5, 0.7, 6, 0.08}, "Indeterminado/RR prematuro"},
        {{2, 2.1, 1.3, 6, 0.08}, "Indeterminado/RR compensatorio"},
        {{2, 2.1, 1.0, 6, 0.08}, "Indeterminado/RR normal"},
        {{2, 2.1, 0.0, 6, 0.08}, "Indeterminado/RR indeterminado"},
    };
    std::vector<TBeatClass*> classes;
    for (const Case& c : cases)
        classes.push_back(addClass(c.shape, 100 + 2 * static_cast<int>(classes.size())));
    clusterizer->labelClasses();
    for (size_t i = 0; i < classes.size(); ++i)
        EXPECT_EQ(classes[i]->getLabel(), cases[i].label);
}

TEST_F(LabelClassesTest, ALoneUnclassifiedBeatIsJudgedByItsRhythmAndWidth)
{
    beats->beats[101].classCode = -1; // invalid neighbours are passed over
    beats->beats[150].setValue(TBeat::RR, 0.4);
    struct Case {
        int beat;
        double narrowest;
        int type;
    };
    for (const Case& c : {Case{100, 0.15, 1}, Case{102, 0.12, 0}, Case{0, 0.15, 4},
                          Case{299, 0.15, 4}, Case{150, 0.15, 4}, Case{151, 0.15, 1}}) {
        TBeat& beat = beats->beats[static_cast<size_t>(c.beat)];
        beat.setLeadValue(0, TBeat::QRSWidth, 0.2);
        beat.setLeadValue(1, TBeat::QRSWidth, c.narrowest);
        TBeat copy;
        beats->getBeat(c.beat, copy);
        EXPECT_EQ(clusterizer->classifySingleBeat(copy), c.type) << c.beat;
    }
    // Through the labelling: a one-beat class that ends unclassified.
    addClass(referenceSpec);
    TBeatClass* lone = addClass({1, 2.1, 1.0, 6, 0.08}, 100);
    clusterizer->labelClasses();
    EXPECT_EQ(lone->getLabel(), "Ventricular");
}

TEST_F(LabelClassesTest, ProgressIsReportedEveryTenClasses)
{
    addClass(referenceSpec);
    for (int i = 1; i < 25; ++i)
        addClass({2, 2.1, 1.0, 6, 0.08}, 100 + 2 * i);
    clusterizer->labelClasses();
    using Report = std::pair<std::string, double>;
    EXPECT_EQ(progress.reports, (std::vector<Report>{{"labeling", 40.0}, {"labeling", 80.0}}));
}
