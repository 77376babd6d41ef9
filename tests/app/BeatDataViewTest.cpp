/*
 * Checks that the study's beat data view shows a selected beat as a tree of Spanish texts: a
 * header with id, type, time, RR, mean RR and rate, then one node per lead with its measurements.
 * The fixture opens a new study, adds hand-made beats to its beat list, builds the view on first
 * use, selects a beat, refreshes it and flattens the tree into indented lines that the tests
 * compare. The locale is set to C in SetUp and restored in TearDown, and the view is dropped
 * before the study is closed.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QStringList>
#include <QTreeWidget>

#include <memory>

#include "AppTestSupport.h"
#include "analysis/TBeatClass.h"
#include "app/TFrameDataView.h"
#include "signal/TBeat.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"

namespace {

// A 13-lead study at the unit's scale holding beats written by hand.
class BeatDataViewTest : public StudyDatabaseFixture {
protected:
    void SetUp() override
    {
        StudyDatabaseFixture::SetUp();
        // Numbers read the same whatever the machine's language.
        QLocale::setDefault(QLocale::c());
        study = createStudy();
    }

    void TearDown() override
    {
        // The view is built on the study, so it goes before the study is closed.
        view.reset();
        QLocale::setDefault(QLocale::system());
        db->closeStudy(study);
        StudyDatabaseFixture::TearDown();
    }

    // A valid beat of the default class at t seconds, with RR and rate.
    TBeat beat(double t, double rr)
    {
        TBeat b(0, study->getSignal());
        b.time = t;
        b.duration = 0.6;
        b.valid = true;
        b.classCode = 0;
        b.setValue(TBeat::RR, rr);
        b.setValue(TBeat::ReferenceRR, 0.66);
        // An RR of 0.64 s gives 93.75, shown as 94 bpm; a zero RR sets the rate to 0 instead of
        // dividing by zero.
        b.setValue(TBeat::HeartRate, rr > 0 ? 60.0 / rr : 0.0);
        b.setLeadValue(0, TBeat::FusedR, t + 0.25);
        return b;
    }

    int add(const TBeat& b) { return study->getBeatList()->addBeat(b); }

    // The texts of the tree, each child indented by two blanks per level.
    QStringList lines(int index)
    {
        // Built once and kept, so a test that changes the configuration resets it to get a fresh
        // view.
        if (!view)
            view = std::make_unique<TFrameDataView>(nullptr, study);
        view->setSelectedBeat(index);
        view->refresh();
        QStringList out;
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            out << QString(depth * 2, ' ') + item->text(0);
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < view->treeData->topLevelItemCount(); ++i)
            walk(view->treeData->topLevelItem(i), 0);
        return out;
    }

    // The lines under the lead node "[ name ]".
    static QStringList leadLines(const QStringList& all, const QString& name)
    {
        QStringList out;
        // indexOf gives -1 for a missing node; the at >= 0 test then yields an empty list; lines
        // under a lead are at depth 2, four blanks.
        const int at = static_cast<int>(all.indexOf("  [ " + name + " ]"));
        for (int i = at + 1; at >= 0 && i < all.size() && all[i].startsWith("    "); ++i)
            out << all[i].trimmed();
        return out;
    }

    TErgoStudy* study = nullptr;
    std::unique_ptr<TFrameDataView> view;
};

TEST_F(BeatDataViewTest, ShowsTheBeatsValuesWithTheirUnits)
{
    // Lead amplitudes are set as the expected millimetre value divided by A, ten times the
    // signal's amplitude step.
    const double A = 10.0 * study->getSignal()->getAmplitudeStep();
    TBeat b = beat(3725.4, 0.64);
    // Lead II: every wave, ST, QRS and intervals; lead III: Q and S only.
    for (int point : {TBeat::QPoint, TBeat::RPeak, TBeat::SPoint})
        b.setLeadValue(1, point, 3725.6);
    b.setLeadValue(1, TBeat::STLevel, 0.15 / A);
    b.setLeadValue(1, TBeat::STSlope, 1.2 / A);
    b.setLeadValue(1, TBeat::QRSAmplitude, 12.5 / A);
    b.setLeadValue(1, TBeat::QRSWidth, 0.09);
    b.setLeadValue(1, TBeat::PRInterval, 0.16);
    b.setLeadValue(1, TBeat::QTInterval, 0.40);
    b.setLeadValue(2, TBeat::QPoint, 3725.6);
    b.setLeadValue(2, TBeat::SPoint, 3725.7);
    const int index = add(b);

    const QStringList all = lines(index);
    // 3725.4 s is 1 h 2 min 5.4 s, shown truncated as 01:02:05.
    EXPECT_EQ(all.mid(0, 6), (QStringList{QString("Latido  [id=%1]").arg(index), "  Tipo= No clasificado",
                                          "  Hora= 01:02:05", "  RR= 0.64 seg.", "  RR prom.= 0.66 seg.",
                                          "  FC= 94 bpm"}));
    // The QTc of 0.50 matches 0.40 / sqrt(0.64); ST 0.15 reads as 0.1 at one decimal.
    EXPECT_EQ(leadLines(all, "II"),
              (QStringList{"QRS presente", "Desnivel ST= 0.1 mm", "Pendiente ST= 1.2 mm/seg", "Amplitud QRS= 12.5 mm",
                           "Ancho QRS= 0.09 seg.", "Intervalo PR= 0.16 seg.", "Intervalo QT= 0.40 seg.",
                           "Intervalo QTc= 0.50 seg."}));
    EXPECT_EQ(leadLines(all, "III"), (QStringList{"Onda R ausente"}));
    EXPECT_EQ(leadLines(all, "I"), (QStringList{"Onda Q ausente", "Onda R ausente", "Onda S ausente"}));
}

TEST_F(BeatDataViewTest, EdgeCasesOfTheValues)
{
    TBeat zero = beat(10.0, 0.0);
    zero.setLeadValue(1, TBeat::QTInterval, 0.38);
    const int withZeroRR = add(zero);
    QStringList all = lines(withZeroRR);
    // With a zero RR only the QT interval is listed, no QTc.
    EXPECT_TRUE(all.contains("  RR= 0.00 seg."));
    EXPECT_EQ(leadLines(all, "II").filter("Intervalo"), (QStringList{"Intervalo QT= 0.38 seg."}));

    // A value never measured is shown empty, never as -1.
    TBeat unset(0, study->getSignal());
    unset.time = 12.0;
    unset.duration = 0.6;
    unset.valid = true;
    unset.classCode = 0;
    unset.setLeadValue(0, TBeat::FusedR, 12.2);
    const int withoutValues = add(unset);
    all = lines(withoutValues);
    // A never-measured RR, mean RR or rate leaves the text after the equals sign empty.
    EXPECT_TRUE(all.contains("  RR= ")) << all.join('|').toStdString();
    EXPECT_TRUE(all.contains("  RR prom.= "));
    EXPECT_TRUE(all.contains("  FC= "));
    EXPECT_FALSE(all.join('|').contains("-1"));

    // A false beat says so and still lists its measurements.
    TBeat excluded = beat(14.0, 0.8);
    excluded.valid = false;
    excluded.classCode = -1;
    excluded.setLeadValue(1, TBeat::QRSWidth, 0.1);
    all = lines(add(excluded));
    // An invalid beat shows "Falso latido" where the type would be, and its lead values still
    // follow.
    EXPECT_EQ(all.value(1), QString("  Falso latido"));
    EXPECT_TRUE(all.contains("    Ancho QRS= 0.10 seg."));

    // A class that exists gives its label; a class id that no longer exists
    // reads as not classified.
    TRawFileBeatClassification* classes = study->getBeatClassification();
    TBeatClass* ventricular = classes->createNewClass();
    const int inClass = add(beat(16.0, 0.5));
    ventricular->addBeat(inClass);
    classes->labelClass(ventricular->getId(), "Ventricular");
    EXPECT_EQ(lines(inClass).value(1), QString("  Tipo= Ventricular"));
    TBeat gone = beat(18.0, 0.9);
    // An id five past the created class belongs to no class.
    gone.classCode = ventricular->getId() + 5;
    EXPECT_EQ(lines(add(gone)).value(1), QString("  Tipo= No clasificado"));

    // No such beat: an empty tree.
    EXPECT_TRUE(lines(999).isEmpty());
}

TEST_F(BeatDataViewTest, TheCM5LeadShowsOnlyWhenConfigured)
{
    const int index = add(beat(5.0, 0.8));
    auto leadNodes = [&] { return lines(index).filter(QRegularExpression("^  \\[ ")).size(); };
    // Twelve lead nodes by default; the view is reset so the new one reads the CM5 setting and
    // shows a thirteenth.
    EXPECT_EQ(leadNodes(), 12);
    db->setConfigBool("show/CM5", true);
    view.reset();
    EXPECT_EQ(leadNodes(), 13);
}

TEST_F(BeatDataViewTest, TheSameBeatAgainDoesNotRebuild)
{
    const int first = add(beat(5.0, 0.8));
    const int second = add(beat(5.8, 0.8));
    lines(first);
    view->setSelectedBeat(second);
    QTreeWidgetItem* root = view->treeData->topLevelItem(0);
    // Selecting the beat already shown keeps the same top item, proving the tree was not rebuilt.
    view->setSelectedBeat(second);
    EXPECT_EQ(view->treeData->topLevelItem(0), root);
    EXPECT_EQ(root->text(0), QString("Latido  [id=%1]").arg(second));
}

}  // namespace
