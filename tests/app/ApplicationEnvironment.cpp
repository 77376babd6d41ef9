#include <gtest/gtest.h>

#include "AppTestSupport.h"

namespace {

// Test fixtures hold windows as members: the application must exist before
// the first fixture is built, and go before Qt's own statics.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ensureApplication(); }
    void TearDown() override { delete QApplication::instance(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
