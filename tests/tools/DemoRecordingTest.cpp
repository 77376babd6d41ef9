/*
 * Frames are built from the PTB record and written as 13 little-endian doubles each: twelve leads
 * clamped to [-1, 1], then a heart rate stored divided by 2048. The output must match the
 * committed resource byte for byte. Each frame is then decoded the way the simulated source reads
 * it. A write into a missing folder must throw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/demo1000/DemoRecording.h"
#include "tools/ecgrecording/WfdbRecord.h"

namespace {

std::vector<unsigned char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double littleEndianDouble(const unsigned char* bytes)
{
    // Bytes are taken from last to first, so byte 0 ends lowest and the value reads the same on
    // any host byte order.
    std::uint64_t bits = 0;
    for (int b = 7; b >= 0; --b)
        bits = (bits << 8) | bytes[b];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// What the simulated source makes of a value: limited, then truncated.
int sourceCode(double value)
{
    // Scaling by 2048 and clamping to [-2048, 2047] gives the 12-bit code range. The cast
    // truncates toward zero, so 0.03 * 2048 = 61.44 becomes 61.
    const double scaled = std::clamp(value * 2048.0, -2048.0, 2047.0);
    return static_cast<int>(scaled);
}

} // namespace

// The committed file is exactly what the tool makes from the PTB record, read
// back the way the simulated source reads it.
TEST(DemoRecording, CommittedFileIsTheToolsOutputForThePtbRecord)
{
    const WfdbRecord record = WfdbRecord::load(ECG_DATA_DIR "/ptbdb/s0010_re");
    demorecording::Summary summary;
    const auto frames = demorecording::makeFrames(record, summary);
    EXPECT_EQ(summary.frames, 38400u);
    EXPECT_GT(summary.limitedValues, 0u);  // the tallest R waves of V1..V4 exceed 1 mV

    const std::string path = ::testing::TempDir() + "demo1000.ecg";
    demorecording::writeFile(frames, path);
    const auto made = fileBytes(path);
    // 38400 frames of 13 doubles of 8 bytes each come to 3993600 bytes.
    ASSERT_EQ(made.size(), 38400u * 13 * 8);
    EXPECT_TRUE(made == fileBytes(ECG_SOURCE_DIR "/resources/demo1000.ecg"))
        << "resources/demo1000.ecg is stale: rebuild it with make-demo1000";

    const auto leads = record.twelveLeads();
    std::vector<int> rates;
    for (std::size_t i = 0; i < 38400; ++i) {
        const unsigned char* frame = made.data() + i * 13 * 8;
        for (std::size_t lead = 0; lead < 12; ++lead) {
            const double value = littleEndianDouble(frame + lead * 8);
            ASSERT_EQ(value, std::clamp(leads[lead][i], -1.0, 1.0)) << "lead " << lead << " at " << i;
        }
        const double rate = littleEndianDouble(frame + 12 * 8);
        rates.push_back(sourceCode(rate));
        // The truncated code equals the scaled value only when that value is whole.
        ASSERT_EQ(rates.back(), rate * 2048.0) << "the heart rate arrives as a whole number";
    }
    EXPECT_GE(*std::min_element(rates.begin(), rates.end()), 55);
    EXPECT_LE(*std::max_element(rates.begin(), rates.end()), 90);
}

TEST(DemoRecording, WriteFailureIsReported)
{
    // The folder does not exist, so opening the file fails, and that must surface as a
    // runtime_error.
    EXPECT_THROW(demorecording::writeFile({1.0}, "/nonexistent-folder/demo1000.ecg"), std::runtime_error);
}
