/*
 * Tests the process-wide beat type labels and TBeatClassification's label handling: gettext
 * translation of the five basic codes, checks on basic and subtype labels, splitting a label into
 * type and subtype without regard to case, labelling classes and counting beats by label. The
 * fixture assigns the labels before it builds a two-lead 250 Hz signal, a beat list and a
 * MemoryBeatClassification over them. The death test runs in a fresh process so it can see the
 * label table before any assignment.
 */
#include <libintl.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ClassificationFixtures.h"
#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"
#include "platform/TextError.h"
#include "support/FixedChannelSignal.h"

namespace {

// Returns the TextError message, or "(nothing thrown)" if the action returns; other exception
// types still propagate.
std::string thrownText(const auto& action)
{
    try {
        action();
    } catch (const TextError& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

class ClassificationTest : public ::testing::Test {
protected:
    // Declared first because members are initialised in declaration order: the labels must be
    // assigned before classification is constructed, and the death test shows construction throws
    // when one is missing.
    struct LabelsAssigned {
        LabelsAssigned() { assignTypeLabels(); }
    } labelsAssigned;
    std::unique_ptr<TBufferedSignal<short>> recording =
        makeSignal(250, {std::vector<short>(2000), std::vector<short>(2000)});
    // recording is declared just above, so it exists before this reference is bound to it.
    TSignal& signal = *recording;
    VectorBeatList beats{&signal};
    MemoryBeatClassification classification{&signal, &beats};
};

} // namespace

TEST(BeatTypeLabelTest, TranslatesTheFiveCodesThroughTheCatalogue)
{
    assignTypeLabels();
    // Only codes 0 to 4 have labels; 5, 7 and −1 give an empty string.
    EXPECT_EQ(getBeatTypeLabel(0), "Normal");
    EXPECT_EQ(getBeatTypeLabel(1), "Ventricular");
    EXPECT_EQ(getBeatTypeLabel(2), "Fusión");
    EXPECT_EQ(getBeatTypeLabel(3), "Supra ventricular");
    EXPECT_EQ(getBeatTypeLabel(4), "Indeterminado");
    EXPECT_EQ(getBeatTypeLabel(5), "");
    EXPECT_EQ(getBeatTypeLabel(7), "");
    EXPECT_EQ(getBeatTypeLabel(-1), "");
}

TEST(BeatTypeLabelTest, WithoutACatalogueTheMessageIdIsTheLabel)
{
    assignTypeLabels();
    // With no catalogue found, gettext returns the message id, so the raw ids "%N" and "%U" come
    // back.
    bindtextdomain("TypeLabels", ECG_BINARY_DIR "/no-such-locale-folder");
    EXPECT_EQ(getBeatTypeLabel(0), "%N");
    EXPECT_EQ(getBeatTypeLabel(4), "%U");
    // Rebinding the real folder restores translations for the tests that follow.
    bindtextdomain("TypeLabels", ECG_BINARY_DIR "/locale");
    EXPECT_EQ(getBeatTypeLabel(1), "Ventricular");
}

// The table is process-wide and written once, so the state before any
// assignment is seen in a fresh process.
TEST(BasicTypeLabelDeathTest, AClassificationNeedsEveryBasicLabel)
{
    // The threadsafe style re-runs the test binary, so the label table starts unassigned.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FixedChannelSignal signal(1);
            VectorBeatList beats(&signal);
            std::string text;
            try {
                // Only code 0 gets a label, so constructing the classification must throw; the
                // child exits 0 only on that exact message.
                TBeatClassification::setBasicTypeLabel(0, "N");
                MemoryBeatClassification classification(&signal, &beats);
            } catch (const TextError& e) {
                text = e.what();
            }
            std::exit(text == "TBeatClassification::getBasicTypeLabel : la etiqueta de tipo "
                              "especificada no fue asignada"
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ClassificationTest, BasicLabelsAreCheckedBeforeTheyAreStored)
{
    EXPECT_EQ(thrownText([] { TBeatClassification::setBasicTypeLabel(0, ""); }),
              "TBeatClassification::setBasicTypeLabel : la etiqueta especificada es vacía");
    EXPECT_EQ(thrownText([] { TBeatClassification::setBasicTypeLabel(5, "Otro"); }),
              "TBeatClassification::setBasicTypeLabel : el código de tipo no es válido");
    // Reusing a label, even on its own code or in another letter case.
    for (const char* text : {"Normal", "NORMAL", "fusIÓN"})
        EXPECT_EQ(thrownText([&] { TBeatClassification::setBasicTypeLabel(0, text); }),
                  "TBeatClassification::setBasicTypeLabel : la etiqueta especificada ya fue "
                  "utilizada")
            << text;
    // The rejected calls left code 0's existing label in place.
    EXPECT_STREQ(TBeatClassification::getBasicTypeLabel(0), "Normal");
    EXPECT_EQ(TBeatClassification::getBasicTypeLabel(5), nullptr);
    EXPECT_EQ(TBeatClassification::getBasicTypeLabel(-1), nullptr);
}

TEST_F(ClassificationTest, LabelListStartsWithTheBasicLabelsAndTakesSubtypesOnce)
{
    EXPECT_STREQ(classification.getLabel(0), "Normal");
    EXPECT_STREQ(classification.getLabel(4), "Indeterminado");
    EXPECT_EQ(classification.getLabel(5), nullptr);
    EXPECT_EQ(classification.getLabel(-1), nullptr);

    classification.addSubtypeLabel(4, "RR prematuro");
    // Same text in another case, so it is ignored and only index 5 is added.
    classification.addSubtypeLabel(4, "rr PREMATURO");
    // Subtype labels follow the basic ones, written as "Type/subtype".
    EXPECT_STREQ(classification.getLabel(5), "Indeterminado/RR prematuro");
    EXPECT_EQ(classification.getLabel(6), nullptr);

    EXPECT_EQ(thrownText([&] { classification.addSubtypeLabel(4, ""); }),
              "TBeatClassification::addSubtypeLabel : la etiqueta no puede ser vacía");
    EXPECT_EQ(thrownText([&] { classification.addSubtypeLabel(9, "x"); }),
              "TBeatClassification::addSubtypeLabel : código de tipo inválido");
}

TEST_F(ClassificationTest, LabelTypeIsThePartBeforeTheSlashIgnoringCase)
{
    struct Case {
        const char* text;
        int type;
    };
    // The whole part before the slash must match: "Normalx" fails, and "/Normal" has an empty type
    // part.
    for (const Case& c : {Case{"Normal", 0}, Case{"VENTRICULAR", 1}, Case{"FUSIÓN", 2},
                          Case{"supra ventricular/x", 3}, Case{"Indeterminado/RR normal", 4},
                          Case{"Normalx", -1}, Case{"", -1}, Case{"/Normal", -1}})
        EXPECT_EQ(classification.getLabelType(c.text), c.type) << c.text;
}

TEST_F(ClassificationTest, LabelClassAcceptsOnlyListedLabels)
{
    TBeatClass* c = classification.createClass(1);
    EXPECT_EQ(thrownText([&] { classification.labelClass(1, "Indeterminado/RR prematuro"); }),
              "TBeatClassification::labelClass : etiqueta inválida (subtipo inexistente)");
    EXPECT_EQ(thrownText([&] { classification.labelClass(1, "Otro/RR prematuro"); }),
              "TBeatClassification::labelClass : etiqueta inválida (tipo inválido)");
    EXPECT_EQ(thrownText([&] { classification.labelClass(1, ""); }),
              "TBeatClassification::labelClass : la etiqueta no puede ser vacía");
    // After three rejected labels the class is still untyped with an empty label.
    EXPECT_EQ(c->getType(), -1);
    EXPECT_EQ(c->getLabel(), "");

    classification.addSubtypeLabel(4, "RR prematuro");
    // The type part is written back in its stored form, "Indeterminado", while the subtype keeps
    // the caller's spelling.
    classification.labelClass(1, "INDETERMINADO/rr Prematuro");
    EXPECT_EQ(c->getType(), 4);
    EXPECT_EQ(c->getSubtype(), "rr Prematuro");
    EXPECT_EQ(c->getLabel(), "Indeterminado/rr Prematuro");

    // A plain type clears the earlier subtype.
    classification.labelClass(1, "ventricular");
    EXPECT_EQ(c->getType(), 1);
    EXPECT_EQ(c->getSubtype(), "");
    EXPECT_EQ(c->getLabel(), "Ventricular");

    // A class that does not exist: nothing happens, not even for an empty label.
    classification.labelClass(42, "");
    classification.labelClass(42, "Normal");
}

TEST_F(ClassificationTest, CountBeatsCountsNumberedClassesByLabel)
{
    // Six beats at 1 to 6 s, all with 0.8 and 0.8 for the two timing arguments.
    for (int i = 0; i < 6; ++i)
        beats.addBeat(makeBeat(&signal, 1.0 + i, 0.8, 0.8));
    TBeatClass* a = classification.createClass(1);
    TBeatClass* b = classification.createClass(2);
    a->addBeat(0);
    a->addBeat(1);
    b->addBeat(2);
    // The default and excluded classes each take one beat; beat 5 joins no class.
    classification.getDefaultClass()->addBeat(3);
    classification.getExcludedClass()->addBeat(4);
    a->setLabel(0, nullptr);
    b->setLabel(1, nullptr);

    // Empty and null both count every beat in the numbered classes a and b (3), leaving out the
    // default and excluded classes.
    EXPECT_EQ(classification.countBeats(""), 3);
    EXPECT_EQ(classification.countBeats(nullptr), 3);
    // Matching ignores case.
    EXPECT_EQ(classification.countBeats("NORMAL"), 2);
    EXPECT_EQ(classification.countBeats("Ventricular"), 1);
    EXPECT_EQ(classification.countBeats("Indeterminado"), 0);
}

TEST_F(ClassificationTest, SetLabelBuildsTheLabelText)
{
    TBeatClass c(3, &signal, &beats);
    // The label joins the type text and subtype with a slash.
    c.setLabel(4, "RR normal");
    EXPECT_EQ(c.getLabel(), "Indeterminado/RR normal");
    // An empty subtype leaves only the type text.
    c.setLabel(3, "");
    EXPECT_EQ(c.getLabel(), "Supra ventricular");
    EXPECT_EQ(c.getSubtype(), "");
    // An invalid code throws, and the class keeps type 3.
    EXPECT_EQ(thrownText([&] { c.setLabel(7, nullptr); }),
              "TBeatClass::setLabel : código de tipo inválido");
    EXPECT_EQ(c.getType(), 3);
}
