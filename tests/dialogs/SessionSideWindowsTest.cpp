/*
 * Covers three side windows: the blood-pressure entry frame, which moves focus between fields and
 * validates each pair; the summary edit dialog, which checks the duration text and computes the
 * double product; and the lead-placement window. ModalAnswerer captures message-box texts, so
 * refused input can be checked without a modal box blocking the test.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "DialogTestSupport.h"
#include "dialogs/TFormSummaryEdit.h"
#include "dialogs/TFrameSetBloodPressure.h"

TEST(BloodPressureFrame, MovesOnAtTheThirdDigitAndRefusesBadPairs)
{
    ensureApplication();
    QWidget owner;
    // The frame is parented to owner, so it is deleted along with it.
    auto* frame = new TFrameSetBloodPressure(&owner);
    std::vector<std::pair<int, int>> stored;
    // Records each pair the frame reports; both OK and Cancel report one.
    frame->onPressure = [&] { stored.emplace_back(frame->getSystolic(), frame->getDiastolic()); };
    owner.show();
    frame->show();
    // Focus only moves inside the active window, so owner is activated before the focus checks.
    QApplication::setActiveWindow(&owner);
    frame->edPAS->setFocus();
    QTest::keyClicks(frame->edPAS, "120");
    EXPECT_TRUE(frame->edPAD->hasFocus());
    QTest::keyClicks(frame->edPAD, "120");
    EXPECT_TRUE(frame->edComment->hasFocus());

    ModalAnswerer answerer;
    struct Case {
        const char* pas;
        const char* pad;
        const char* message;
    };
    // Each bad pair must leave the frame open with its message and must not reach onPressure.
    for (const Case& c : {Case{"120", "120", "La presión sistólica debe ser mayor a la diastólica."},
                          Case{"0", "80", "Las presiones ingresadas deben ser mayores a cero"},
                          Case{"", "80", "Las presiones ingresadas deben ser mayores a cero"}}) {
        frame->edPAS->setText(c.pas);
        frame->edPAD->setText(c.pad);
        QTest::mouseClick(frame->btAceptar, Qt::LeftButton);
        EXPECT_EQ(answerer.messages.value(answerer.messages.size() - 1), c.message);
        EXPECT_TRUE(frame->isVisible());
    }
    EXPECT_TRUE(stored.empty());
    frame->edPAS->setText("140");
    frame->edPAD->setText("85");
    QTest::mouseClick(frame->btAceptar, Qt::LeftButton);
    EXPECT_FALSE(frame->isVisible());
    frame->show();
    frame->edComment->setText("dolor");
    QTest::mouseClick(frame->btCancelar, Qt::LeftButton);
    // Cancel reports 0, 0 and clears the comment.
    EXPECT_EQ(stored, (std::vector<std::pair<int, int>>{{140, 85}, {0, 0}}));
    EXPECT_TRUE(frame->edComment->text().isEmpty());
}

TEST(SummaryEdit, ChecksTheDurationAndComputesTheDoubleProduct)
{
    ensureApplication();
    DatabaseHolder holder;
    holder.db->setConfigString("workingUnits/treadmillSpeed", "km/h");
    TFormSummaryEdit dialog(holder.db.get());
    // With type 0, speed and incline are used, so the workload field is left empty and disabled.
    dialog.protocolType = 0;
    dialog.duration = 180;
    dialog.speed = 2.7;
    dialog.incline = 10;
    ModalAnswerer answerer;
    answerer.ignore(&dialog);
    dialog.show();
    // 180 s is shown as minutes and seconds.
    EXPECT_EQ(dialog.edDuration->text(), "03:00");
    EXPECT_EQ(dialog.edSpeed->text(), "2.7");
    EXPECT_TRUE(dialog.edWorkload->text().isEmpty());
    EXPECT_FALSE(dialog.edWorkload->isEnabled());
    EXPECT_EQ(dialog.gridST->item(1, 0)->text(), "Nivel");
    QTest::keyClicks(dialog.edBPM, "120");
    QTest::keyClicks(dialog.edSysBP, "150");
    // 120 beats times 150 of systolic pressure is 18000.
    EXPECT_EQ(dialog.edDP->text(), "18000");

    // Seconds above 59 make the duration invalid.
    dialog.edDuration->setText("03:75");
    QTest::mouseClick(dialog.btOK, Qt::LeftButton);
    EXPECT_EQ(answerer.messages.value(0), "Debe ingresar un valor válido para la duración");
    EXPECT_TRUE(dialog.isVisible());
    dialog.edDuration->setText("03:15");
    QTest::keyClicks(dialog.edDiaBP, "80");
    QTest::mouseClick(dialog.btOK, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // 03:15 is 3 × 60 + 15 = 195 s.
    EXPECT_DOUBLE_EQ(dialog.duration, 195);
    EXPECT_DOUBLE_EQ(dialog.doubleProduct, 18000);
    EXPECT_DOUBLE_EQ(dialog.systolic, 150);
}

TEST(LeadPlacement, ShowsTheRestingPlacementOnly)
{
    ensureApplication();
    TFormDerivationImage window;
    window.show();
    EXPECT_EQ(window.pcImage->currentWidget(), window.tsECG);
    EXPECT_FALSE(window.pcImage->isTabVisible(0));
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    window.grab().save(QString(ECG_BINARY_DIR) + "/lead-placement.png");
}
