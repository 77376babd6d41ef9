#include "AcquisitionTestSupport.h"

namespace {

// Points the trace logger at its scratch folder before any test writes.
class TraceLogSetUp : public ::testing::Environment {
public:
    void SetUp() override { TraceLog::instance(); }
};

[[maybe_unused]] ::testing::Environment* const traceLogSetUp =
    ::testing::AddGlobalTestEnvironment(new TraceLogSetUp);

} // namespace
