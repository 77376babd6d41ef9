#include <gtest/gtest.h>

#include "../study/BasicTypeLabels.h"
#include "DialogTestSupport.h"

namespace {

// Fixtures hold windows as members: the application must exist first.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        TraceLog::instance();
        assignBasicTypeLabels();
        ensureDialogApplication();
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace
