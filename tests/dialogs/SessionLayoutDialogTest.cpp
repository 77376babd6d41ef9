/*
 * Exercises the session-layout dialog against two real signal-monitor displays and a scratch
 * database holding two acquisition templates. The fixture sets the displays' visible channels and
 * the templates before any dialog is built, so the dialog starts from them. boxes[0] acts as the
 * blanking column, and checking it disables the matching boxes in the two monitor columns,
 * boxes[1] and boxes[2]. Only the accept button copies the boxes back onto the displays.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "DialogTestSupport.h"
#include "dialogs/TSessionConfig.h"
#include "displays/SignalMonitorDisplay.h"

namespace {

class SessionLayoutDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        // Display 1 shows channels 0 to 2 and display 2 shows 6 to 8; display 2 is shown, so the
        // dialog starts with two panels.
        for (int i = 0; i < 13; ++i) {
            display1.setVisibleChannel(i, i < 3);
            display2.setVisibleChannel(i, i >= 6 && i < 9);
        }
        display2.show();
        AcqTemplateData t;
        t.name = "Precordiales";
        // "Precordiales" blanks channel 12 and uses one monitor showing 6 to 8; "Miembros" is
        // marked selected, so it is the template the dialog preselects.
        for (int i = 0; i < 13; ++i) {
            t.ClearLead[i] = i == 12;
            t.ShowLead_1[i] = i >= 6 && i < 9;
            t.ShowLead_2[i] = i >= 9 && i < 12;
        }
        t.UseMonitor2 = false;
        AcqTemplateData s;
        s.name = "Miembros";
        s.Selected = true;
        holder.db->getAcqTemplates() = {t, s};
    }

    std::unique_ptr<TSessionConfig> makeDialog()
    {
        auto d = std::make_unique<TSessionConfig>(nullptr, holder.db.get(), nullptr, &display1, &display2);
        // CM5 is hidden, which affects the first shortcut (see its case below).
        d->setCM5Visible(false);
        return d;
    }

    // Reads the 13 check states of one column of boxes.
    static QList<bool> checks(TSessionConfig& d, int group)
    {
        QList<bool> out;
        for (int i = 0; i < 13; ++i)
            out << d.boxes[group][i]->isChecked();
        return out;
    }

    DatabaseHolder holder;
    TSignalMonitorDisplay display1;
    TSignalMonitorDisplay display2;
};

// Expected 13-entry column with only the listed channels checked.
QList<bool> leads(std::initializer_list<int> on)
{
    QList<bool> out(13, false);
    for (int i : on)
        out[i] = true;
    return out;
}

} // namespace

TEST_F(SessionLayoutDialogTest, ShowsTheMonitorsAndDisablesTheBoxesOfBlankedChannels)
{
    auto d = makeDialog();
    d->show();
    EXPECT_EQ(checks(*d, 1), leads({0, 1, 2}));
    EXPECT_EQ(checks(*d, 2), leads({6, 7, 8}));
    EXPECT_TRUE(d->sbTwoPanels->isChecked());
    EXPECT_EQ(d->cbTemplates->currentText(), "Miembros");
    d->boxes[0][6]->click(); // ch_V1
    EXPECT_FALSE(d->boxes[1][6]->isEnabled());
    EXPECT_FALSE(d->boxes[2][6]->isEnabled());
    d->boxes[0][6]->click();
    EXPECT_TRUE(d->boxes[1][6]->isEnabled());
    EXPECT_TRUE(d->boxes[2][6]->isEnabled());
    d->sbTwoPanels->click();
    EXPECT_FALSE(d->boxes[2][6]->isEnabled()) << "column 2 only while two monitors are shown";
    d->grab().save(QString(ECG_BINARY_DIR) + "/session-layout-dialog.png");
}

TEST_F(SessionLayoutDialogTest, ShortcutsSetTheirLeadsInTheirColumn)
{
    auto d = makeDialog();
    d->show();
    struct Case {
        int item;
        QList<bool> expected;
    };
    const Case cases[] = {{0, leads({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})}, // CM5 hidden: cleared
                          {1, leads({0, 1, 2, 3, 4, 5})},
                          {3, leads({3, 4, 5})},
                          {6, leads({9, 10, 11})},
                          {7, leads({})}};
    for (const Case& c : cases) {
        // aboutToShow is emitted first, as a real menu opening would, so its handlers run before
        // the action is triggered on the second monitor's menu.
        emit d->popups[2]->aboutToShow();
        d->popups[2]->actions()[c.item]->trigger();
        EXPECT_EQ(checks(*d, 2), c.expected) << c.item;
    }
    EXPECT_EQ(checks(*d, 1), leads({0, 1, 2})) << "the other columns are left alone";
}

TEST_F(SessionLayoutDialogTest, TemplateFillsTheBoxesAndOnlyApplyActs)
{
    auto d = makeDialog();
    d->show();
    d->cbTemplates->setCurrentIndex(0);
    // setCurrentIndex alone does not emit activated, so the test emits it to act like an
    // operator's choice.
    emit d->cbTemplates->activated(0);
    EXPECT_EQ(checks(*d, 0), leads({12}));
    EXPECT_EQ(checks(*d, 1), leads({6, 7, 8}));
    EXPECT_FALSE(d->sbTwoPanels->isChecked());
    // The displays keep the fixture's channels, since Cancel must not copy the template's boxes
    // onto them.
    d->btCancel->click();
    EXPECT_TRUE(display1.getVisibleChannel(0)) << "Cancel changes nothing";
    EXPECT_FALSE(display2.isHidden());

    auto again = makeDialog();
    again->show();
    // A fresh dialog starts again from the displays' state.
    again->boxes[0][1]->click(); // ch_II blanked, v1_II stays checked
    again->Button1->click();
    EXPECT_EQ(again->result(), QDialog::Accepted);
    EXPECT_TRUE(display1.getVisibleChannel(0));
    EXPECT_FALSE(display1.getVisibleChannel(1)) << "a blanked channel leaves the monitor";
    EXPECT_TRUE(display2.getVisibleChannel(6));
}
