#include <gtest/gtest.h>

#include "ReportTestSupport.h"
#include "reports/engine/MessageCatalogue.h"

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ensureApplication();
        rpt::ReportCatalogues::setFolder(QStringLiteral(ECG_BINARY_DIR "/locale"));
    }
    void TearDown() override { delete QApplication::instance(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
