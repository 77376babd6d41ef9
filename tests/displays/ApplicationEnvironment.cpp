#include <gtest/gtest.h>

#include "DisplayTestSupport.h"

namespace {

// Test fixtures hold widgets as members: the application must exist before
// the first fixture is built.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ensureApplication(); }
    void TearDown() override { delete QApplication::instance(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
