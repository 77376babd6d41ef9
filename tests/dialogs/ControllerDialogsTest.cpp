/*
 * Tests the controller configuration dialog and the controller test dialog it is built with, over
 * a scratch database. The fixture sends the test controller's messages into controllerSaw, so a
 * test can see which operations reached the controller, and setting reads stored configuration
 * back. Message boxes that either dialog opens are answered and recorded by the answerer; each
 * test tells it to ignore the dialog the test shows itself.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "DialogTestSupport.h"
#include "controllers/TTestController.h"
#include "dialogs/TFormControllerConfig.h"

namespace {

class ControllerDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        TTestController::setMessageHandler(
            [this](const std::string&, const std::string& text) { controllerSaw.push_back(text); });
        test = std::make_unique<TFormControllerTest>(holder.db.get());
        // config is built on the test dialog and declared after it, so it is destroyed first.
        config = std::make_unique<TFormControllerConfig>(holder.db.get(), test.get());
    }
    void TearDown() override { TTestController::setMessageHandler(nullptr); }

    // Returns the stored text for the key; value starts empty for a key that holds nothing.
    std::string setting(const char* key)
    {
        std::string value;
        holder.db->getConfigString(key, value);
        return value;
    }

    DatabaseHolder holder;
    ModalAnswerer answerer;
    std::vector<std::string> controllerSaw;
    std::unique_ptr<TFormControllerTest> test;
    std::unique_ptr<TFormControllerConfig> config;
};

// Splits the log into non-empty lines and keeps the text after the first ": ", so a line such as
// "<time>: Start OK" becomes "Start OK".
QStringList logLines(const TFormControllerTest& dialog)
{
    QStringList lines;
    for (const QString& line : dialog.mmLog->toPlainText().split('\n', Qt::SkipEmptyParts))
        lines << line.section(": ", 1); // without the time
    return lines;
}

} // namespace

TEST_F(ControllerDialogsTest, StoresTheChosenControllerAndManualControl)
{
    answerer.ignore(config.get());
    config->show();
    // With no controller stored the dialog starts in manual mode, and the controller list is
    // disabled.
    EXPECT_TRUE(config->rbManual->isChecked()) << "no controller stored: manual";
    EXPECT_FALSE(config->cbControllerName->isEnabled());
    config->rbAutomatic->click();
    EXPECT_TRUE(config->cbControllerName->isEnabled());
    config->cbControllerName->setCurrentIndex(config->cbControllerName->findText("Controlador de prueba"));
    // Port index 2 is stored as COM3.
    config->cbControllerPort->setCurrentIndex(2);
    QTest::mouseClick(config->btOK, Qt::LeftButton);
    // If the dialog was not accepted, the texts of the boxes it opened are printed.
    EXPECT_EQ(config->result(), QDialog::Accepted) << answerer.messages.join("|").toStdString();
    EXPECT_EQ(setting("controller/type"), "testController");
    EXPECT_EQ(setting("controller/port"), "COM3");

    // Shown again it opens on the stored choice; manual then stores an empty id.
    config->cbControllerName->setCurrentIndex(0);
    config->show();
    EXPECT_TRUE(config->rbAutomatic->isChecked());
    EXPECT_EQ(config->cbControllerName->currentText(), "Controlador de prueba");
    config->rbManual->click();
    QTest::mouseClick(config->btOK, Qt::LeftButton);
    // Manual mode stores an empty controller type.
    EXPECT_EQ(setting("controller/type"), "");
    config->show();
    EXPECT_TRUE(config->rbManual->isChecked());
    config->hide();
}

TEST_F(ControllerDialogsTest, NothingSelectedIsRefusedNotStoredAsIndexMinusOne)
{
    holder.db->setConfigString("controller/type", "noSuchController");
    answerer.ignore(config.get());
    // Both lists are cleared so that no controller and no port are selected when OK is pressed.
    config->cbControllerName->setCurrentIndex(-1);
    config->cbControllerPort->setCurrentIndex(-1);
    config->show();
    EXPECT_TRUE(config->rbAutomatic->isChecked()) << "an unknown stored type keeps the automatic mode";
    EXPECT_EQ(config->cbControllerName->currentIndex(), -1);
    // OK and Test both refuse with the same message; the dialog stays open and the stored type is
    // unchanged.
    QTest::mouseClick(config->btOK, Qt::LeftButton);
    QTest::mouseClick(config->btControllerTest, Qt::LeftButton);
    EXPECT_EQ(answerer.messages,
              QStringList({"Debe seleccionar un equipo de ergometría.", "Debe seleccionar un equipo de ergometría."}));
    EXPECT_TRUE(config->isVisible());
    EXPECT_EQ(setting("controller/type"), "noSuchController");
    config->hide();
}

TEST_F(ControllerDialogsTest, TestDialogDrivesTheTestController)
{
    // Speed shown in mph and incline in %.
    holder.db->setConfigString("workingUnits/treadmillSpeed", "mph");
    holder.db->setConfigString("workingUnits/treadmillIncline", "%");
    test->setControllerId("testController");
    test->setPort("COM1");
    answerer.ignore(test.get());
    test->show();
    // Start stays disabled until a connection is made.
    EXPECT_FALSE(test->btStart->isEnabled());
    EXPECT_EQ(test->lbSpeedUnits->text(), "mph");

    // The confirmation box before connecting is answered OK; its text names the port.
    answerer.answers.push_back(QMessageBox::Ok);
    QTest::mouseClick(test->btConnect, Qt::LeftButton);
    EXPECT_TRUE(answerer.messages.value(0).contains("COM1"));
    EXPECT_FALSE(test->btConnect->isEnabled());
    EXPECT_TRUE(test->edSpeed->isEnabled());
    EXPECT_FALSE(test->edWorkload->isEnabled());

    // Send before Start logs "No ha comenzado el equipo" and reaches the controller with nothing.
    QTest::mouseClick(test->btSend, Qt::LeftButton);
    test->edSpeed->setText("5");
    // A comma decimal is accepted: "2,5" reaches the controller as 2.5.
    test->edIncline->setText("2,5");
    QTest::mouseClick(test->btStart, Qt::LeftButton);
    // A second Start only logs "El equipo ya está listo"; likewise a second Stop only logs "El
    // equipo ya está parado".
    QTest::mouseClick(test->btStart, Qt::LeftButton);
    // A speed that is not a number is refused with a message naming it (the second message) and is
    // not sent.
    test->edSpeed->setText("abc");
    QTest::mouseClick(test->btSend, Qt::LeftButton);
    QTest::mouseClick(test->btStop, Qt::LeftButton);
    QTest::mouseClick(test->btStop, Qt::LeftButton);
    EXPECT_EQ(logLines(*test), QStringList({"Conexión OK", "No ha comenzado el equipo", "Incline OK", "Speed OK",
                                            "Start OK", "El equipo ya está listo", "Stop OK",
                                            "El equipo ya está parado"}));
    // 5 mph reach the treadmill in km/h; the bad value sends nothing.
    EXPECT_EQ(controllerSaw, (std::vector<std::string>{"Check", "Start", "SetParam speed = 8.046720",
                                                        "SetParam incline = 2.500000", "Stop"}));
    EXPECT_TRUE(answerer.messages.value(1).contains("abc"));
    QPixmap picture = test->grab();
    picture.save(QString(ECG_BINARY_DIR) + "/controller-test-dialog.png");

    test->close();
    // Closing resets the speed field to "0".
    EXPECT_EQ(test->edSpeed->text(), "0");
    // Shown and closed again without connecting: nothing more is stopped or freed.
    test->show();
    test->close();
    // Still the five messages from before: the second close reached the controller with nothing.
    EXPECT_EQ(controllerSaw.size(), 5u);
}

TEST_F(ControllerDialogsTest, UnknownControllerShowsTheLibraryTextAndStaysReady)
{
    test->setControllerId("noSuchController");
    test->setPort("COM1");
    answerer.ignore(test.get());
    test->show();
    answerer.answers.push_back(QMessageBox::Ok);
    QTest::mouseClick(test->btConnect, Qt::LeftButton);
    // Two messages: the connection confirmation, then the controller library's error text.
    ASSERT_EQ(answerer.messages.size(), 2);
    EXPECT_TRUE(answerer.messages[1].contains("inválido"));
    // After the failure Connect is enabled again and Start stays disabled.
    EXPECT_TRUE(test->btConnect->isEnabled());
    EXPECT_FALSE(test->btStart->isEnabled());
    test->close();
}
