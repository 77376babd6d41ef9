/*
 * Registers one global test environment. Before any test, it makes sure the application exists and
 * points the message catalogue at the built locale folder; after all tests, it deletes the
 * application.
 */
#include <gtest/gtest.h>

#include "ReportTestSupport.h"
#include "platform/MessageCatalogue.h"

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ensureApplication();
        MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    }
    void TearDown() override { delete QApplication::instance(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
