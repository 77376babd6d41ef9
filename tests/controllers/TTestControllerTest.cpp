/*
 * Checks that the test controller reports each operation through a replaceable message handler
 * instead of acting on a device. The fixture installs a handler that collects the text of every
 * message and expects the same title each time, then removes the handler after each test. One test
 * traces a whole controller session; the other shows that with no handler nothing is collected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControllerFixture.h"
#include "controllers/TTestController.h"

namespace {

// Records the message boxes the program would show.
class TestControllerTest : public ::testing::Test {
protected:
    std::vector<std::string> shown;

    void SetUp() override
    {
        // The handler is static on TTestController and captures this fixture, so TearDown must
        // clear it or a later message would be written into a destroyed vector.
        TTestController::setMessageHandler([this](const std::string& title, const std::string& text) {
            EXPECT_EQ(title, "Test Controller");
            shown.push_back(text);
        });
    }
    void TearDown() override { TTestController::setMessageHandler(nullptr); }
};

} // namespace

TEST_F(TestControllerTest, ShowsWhatEachOperationWouldDo)
{
    ControllerPtr controller = makeController("testController", "");
    // Building the controller through makeController already produces one "Check" message, before
    // any call is made on it.
    EXPECT_EQ(shown, std::vector<std::string> { "Check" }) << "the factory checks once";
    EXPECT_EQ(controller->getType(), 0);

    EXPECT_TRUE(controller->start());
    EXPECT_TRUE(controller->setParam("speed", 4.5));
    EXPECT_TRUE(controller->setParam("workload", -12.25));
    EXPECT_TRUE(controller->setParam("anything", 0));
    EXPECT_TRUE(controller->apply());
    EXPECT_TRUE(controller->stop());
    // apply adds no message, and parameters are shown with six decimals, so 4.5 appears as
    // 4.500000 and 0 as 0.000000.
    EXPECT_EQ(shown, (std::vector<std::string> { "Check", "Start", "SetParam speed = 4.500000",
                                                 "SetParam workload = -12.250000",
                                                 "SetParam anything = 0.000000", "Stop" }));
}

TEST_F(TestControllerTest, WithoutAHandlerNothingIsShown)
{
    // Clearing the handler that SetUp installed means start produces nothing, even with a named
    // port.
    TTestController::setMessageHandler(nullptr);
    ControllerPtr controller = makeController("testController", "COM1");
    EXPECT_TRUE(controller->start());
    EXPECT_TRUE(shown.empty());
}
