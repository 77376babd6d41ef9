// The WFDB record reader on the hand-made fixture record "tiny" (five
// signals in two files: three in format 212, two in format 16; annotations
// with skips, aux texts and num, subtype and channel fields), on damaged
// copies of it, and on the real records beside the project.
#include "tools/WfdbTestFiles.h"
#include "tools/qrseval/Wfdb.h"

#include "platform/TextError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace wfdb_test;

namespace {

// Runs f and returns the TextError's message; fails when f throws nothing.
template <typename F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const TextError& e) {
        return e.what();
    }
    // Reached only when f returns normally; an exception of another type is not caught here and
    // leaves errorOf, so the test fails on it instead of getting an empty message.
    ADD_FAILURE() << "no TextError thrown";
    return {};
}

// Each expectation is checked against the tiny.hea line quoted beside it: signal 0 gives every
// field, signal 3 a gain with a baseline in parentheses and units after the slash, and signal 4
// only a file name and a format.
TEST(WfdbHeader, ReadsRecordAndSignalFields) {
    const wfdb::Header h = wfdb::readHeader(fixture("tiny.hea"));
    EXPECT_EQ(h.recordName, "tiny");
    EXPECT_EQ(h.signalCount, 5);
    EXPECT_EQ(h.samplingFrequency, 360);
    EXPECT_EQ(h.sampleCount, 3);
    ASSERT_EQ(h.signals.size(), 5u);

    const wfdb::SignalSpec& mlii = h.signals[0];  // tiny.dat 212 200 11 1024 100 -1953 0 MLII
    EXPECT_EQ(mlii.fileName, "tiny.dat");
    EXPECT_EQ(mlii.format, 212);
    EXPECT_EQ(mlii.gain, 200);
    EXPECT_EQ(mlii.adcResolution, 11);
    EXPECT_EQ(mlii.adcZero, 1024);
    EXPECT_EQ(mlii.baseline, 1024);  // none given: the ADC zero
    // No units follow the gain on this line, so the units default to mV.
    EXPECT_EQ(mlii.units, "mV");
    EXPECT_TRUE(mlii.hasInitialValue);
    EXPECT_EQ(mlii.initialValue, 100);
    EXPECT_TRUE(mlii.hasChecksum);
    EXPECT_EQ(mlii.checksum, -1953);
    EXPECT_EQ(mlii.blockSize, 0);
    EXPECT_EQ(mlii.description, "MLII");

    EXPECT_EQ(h.signals[2].description, "");  // 212x1:0, no description

    const wfdb::SignalSpec& uv = h.signals[3];  // tiny.d16 16 1000(-2)/uV 16 0 -32768 32766 0 lead with spaces
    EXPECT_EQ(uv.format, 16);
    EXPECT_EQ(uv.gain, 1000);
    EXPECT_EQ(uv.baseline, -2);
    EXPECT_EQ(uv.adcZero, 0);
    EXPECT_EQ(uv.units, "uV");
    EXPECT_EQ(uv.description, "lead with spaces");

    const wfdb::SignalSpec& bare = h.signals[4];  // tiny.d16 16
    // Gain stays 0 when the line gives none, and effectiveGain() puts 200 in its place.
    EXPECT_EQ(bare.gain, 0);
    EXPECT_EQ(bare.effectiveGain(), 200);
    // With no resolution field, the resolution follows the format: 16 for format 16.
    EXPECT_EQ(bare.adcResolution, 16);
    EXPECT_FALSE(bare.hasInitialValue);
    EXPECT_FALSE(bare.hasChecksum);
}

TEST(WfdbSignals, DecodesFormat212AndFormat16InterleavedInTwoFiles) {
    const wfdb::Record r = wfdb::readRecord(fixture("tiny"));
    EXPECT_EQ(r.name, "tiny");
    // length() matches the header's sample count of 3, and samples holds one row per signal in
    // header order: three rows from tiny.dat, then two from tiny.d16.
    EXPECT_EQ(r.length(), 3);
    // The 212 file holds nine samples: the last pair is cut to its first
    // sample (two bytes), and pairs straddle frames of three signals.
    const std::vector<std::vector<int>> expected = {
        {100, -2048, -5}, {-1, 0, 1234}, {2047, -300, 7}, {-32768, -2, 0}, {32767, 1000, -1}};
    // Row 0 starts with 100, the initial value in tiny.hea. The 212 rows reach -2048 and 2047, the
    // ends of a signed 12-bit range, and the format-16 rows reach -32768 and 32767, so both
    // decoders are checked at their limits.
    EXPECT_EQ(r.samples, expected);
}

TEST(WfdbAnnotations, DecodesSkipAuxNumSubtypeAndChannel) {
    const std::vector<wfdb::Annotation> a = wfdb::readAnnotations(fixture("tiny.atr"));
    struct Expected {
        long long time;
        int code, subtype, channel, number;
        const char* aux;
    };
    // Times are absolute, summed from the intervals: 10; then 310 after 300 more; 5310 after a
    // skip of 5000 and an interval of 0; 5311 after 1; and 105312 after a skip of 100000 and an
    // interval of 1.
    const Expected expected[] = {
        {10, 1, 5, 0, 0, ""},           // N, subtype 5
        {310, 5, 0, 1, 3, ""},          // V, num 3, chan 1
        {5310, 28, 0, 1, 3, "(B"},      // after a skip of 5000; num and chan carry over
        {5311, 22, 0, 1, 3, "(N"},      // aux of three bytes "(N\0", padded
        {105312, 6, -1, 1, 3, ""},      // after a skip of 100000 (high word 1); subtype -1
    };
    // ASSERT rather than EXPECT, since the loop indexes expected by a's size and must not run past
    // its five entries.
    ASSERT_EQ(a.size(), std::size(expected));
    for (std::size_t k = 0; k < a.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(a[k].time, expected[k].time);
        EXPECT_EQ(a[k].code, expected[k].code);
        EXPECT_EQ(a[k].subtype, expected[k].subtype);
        EXPECT_EQ(a[k].channel, expected[k].channel);
        EXPECT_EQ(a[k].number, expected[k].number);
        EXPECT_EQ(a[k].aux, expected[k].aux);
    }
}

TEST(WfdbAnnotations, EveryCutOfTheFileIsAnErrorNamingIt) {
    const std::vector<std::uint8_t> whole = readFile(fixture("tiny.atr"));
    // Every proper prefix is tried, the empty file included. Each one must fail with a message
    // that holds the name passed to parseAnnotations, followed by a colon.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + size);
        EXPECT_NE(errorOf([&] { wfdb::parseAnnotations(cut, "cut.atr"); }).find("cut.atr: "), std::string::npos);
    }
}

TEST(WfdbAnnotations, RejectsFieldsWithoutAnAnnotationAndUnknownWords) {
    // Packs each value as a 16-bit word, low byte first; the values here fit in 16 bits, so w >> 8
    // is the high byte.
    auto words = [](std::initializer_list<int> ws) {
        std::vector<std::uint8_t> b;
        for (int w : ws) {
            b.push_back(std::uint8_t(w & 0xFF));
            b.push_back(std::uint8_t(w >> 8));
        }
        return b;
    };
    // A word with 61 in its top six bits comes first, with no annotation before it to belong to.
    EXPECT_NE(errorOf([&] { wfdb::parseAnnotations(words({(61 << 10) | 1, 0}), "a.atr"); }).find("before any annotation"),
              std::string::npos);
    // Word 55, after a valid annotation of code 1, is not one the parser knows.
    EXPECT_NE(errorOf([&] { wfdb::parseAnnotations(words({(1 << 10) | 1, (55 << 10), 0}), "a.atr"); })
                  .find("unknown annotation word 55"),
              std::string::npos);
    // A skip back past the start of the record.
    EXPECT_NE(errorOf([&] { wfdb::parseAnnotations(words({59 << 10, 0xFFFF, 0xFF00, (1 << 10), 0}), "a.atr"); })
                  .find("before the start"),
              std::string::npos);
}

TEST(WfdbHeader, BadHeadersGiveErrorsNamingTheFile) {
    struct Case {
        const char* text;
        const char* problem;
    };
    // Each case breaks one thing in a small header. Zero and infinite rates are rejected like
    // unparsable text, and so is a file name with a folder part, an absolute path or a dash.
    const Case cases[] = {
        {"# only a comment\n", "no record line"},
        {"r 2 360 3\nr.dat 212\n", "announces 2 signals but describes 1"},
        {"r 1 360 3\nr.dat 212\nr.dat 212\n", "more signal lines"},
        {"r 1 360\nr.dat 80 200\n", "signal format 80 is not supported"},
        {"r 1 360\nr.dat 212x2\n", "more than one sample per frame"},
        {"r 1 360\nr.dat 212:3\n", "skewed"},
        {"r 1 360\nr.dat 212q\n", "bad signal format"},
        {"r 1 360\nr.dat 212 abc\n", "bad gain"},
        {"r 1 360\nr.dat 212 200(x)\n", "bad baseline"},
        {"r 1 360\nr.dat 212 200 12 0 5 x\n", "bad checksum"},
        {"r 1 36O\n", "bad sampling frequency"},
        {"r 1 0\n", "bad sampling frequency"},
        {"r 1 inf\n", "bad sampling frequency"},
        {"r 1 360\nr.dat 212 nan\n", "bad gain"},
        {"r -1\n", "bad signal count"},
        {"r 1 360 -5\n", "bad sample count"},
        {"r 1 360\nr.dat\n", "needs a file name and a format"},
        {"r/2 2 360 3\n", "multi-segment"},
        {"r 1 360\n../r.dat 16\n", "must name a file in the record's folder"},
        {"r 1 360\n/etc/r.dat 16\n", "must name a file in the record's folder"},
        {"r 1 360\n- 16\n", "must name a file in the record's folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string message = errorOf([&] { wfdb::parseHeader(c.text, "r.hea"); });
        // rfind with position 0 can only match at the start, so this requires the message to begin
        // with the header's name.
        EXPECT_EQ(message.rfind("r.hea: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    }
}

TEST(WfdbHeader, AcceptsCommentsBlankLinesCarriageReturnsAndOptionalFields) {
    // Comments, blank lines, an indented comment and CRLF endings are skipped. The text after the
    // rate's slash and in parentheses leaves the rate at 128, and +512 sets the byte offset.
    const wfdb::Header h = wfdb::parseHeader("# c\r\n\r\nr 1 128/1(0)\r\n  # c\r\nr.dat 16+512\r\n", "r.hea");
    EXPECT_EQ(h.samplingFrequency, 128);
    EXPECT_EQ(h.sampleCount, 0);
    ASSERT_EQ(h.signals.size(), 1u);
    EXPECT_EQ(h.signals[0].byteOffset, 512);
    EXPECT_EQ(wfdb::parseHeader("r", "r.hea").samplingFrequency, 250);  // the default rate
}

TEST(WfdbSignals, ShortFilesAndInconsistentHeadersGiveErrorsNamingTheFile) {
    struct Case {
        const char* file;      // signal file cut to keep bytes, when keep > 0
        std::size_t keep;
        const char* from;      // text of tiny.hea replaced by to, when set
        const char* to;
        const char* problem;
    };
    // Format 212 packs two samples in three bytes, so tiny.dat needs 14 bytes for its 9 samples,
    // and 13 bytes keep only 8, two whole frames of three. tiny.d16 takes 4 bytes a frame, so 11
    // bytes keep two frames. Cut to 8, it holds exactly two, which clashes with tiny.dat's three
    // once the header gives no count.
    const Case cases[] = {
        {"tiny.dat", 13, nullptr, nullptr, "tiny.dat: truncated: holds 2 of the 3 samples"},
        {"tiny.d16", 11, nullptr, nullptr, "tiny.d16: truncated: holds 2 of the 3 samples"},
        {"", 0, "tiny 5 360 3", "tiny 5 360 4", "tiny.dat: truncated: holds 3 of the 4 samples"},
        {"tiny.d16", 8, "tiny 5 360 3", "tiny 5 360", "tiny.d16: holds 2 samples per signal, other files 3"},
        {"", 0, "1024 100 -1953", "1024 100 -1952", "tiny.dat: signal 0 (MLII): checksum -1953 differs from the header's -1952"},
        {"", 0, "1024 100 -1953", "1024 101 -1953", "tiny.dat: signal 0 (MLII): first sample 100 differs from the header's 101"},
        {"", 0, "tiny.d16 16 1000", "tiny.xyz 16 1000", "tiny.xyz: cannot open"},
        {"", 0, "tiny.d16 16\n", "tiny.dat 212\n", "tiny.dat: its signals are not listed together"},
        {"", 0, "212x1:0", "16", "tiny.dat: signals of one file with different formats"},
        {"", 0, "tiny.d16 16 1000", "tiny.d16 16+20 1000", "tiny.d16: truncated: shorter than its byte offset"},
        {"", 0, "tiny 5", "other 5", "tiny.hea: describes record \"other\", not \"tiny\""},
    };
    // The later cases edit tiny.hea. Moving the last signal into tiny.dat splits that file's
    // signals, making signal 2 format 16 mixes formats in tiny.dat, and +20 puts the start of
    // tiny.d16 past its 12 bytes.
    const std::vector<std::uint8_t> headerBytes = readFile(fixture("tiny.hea"));
    const std::string header(headerBytes.begin(), headerBytes.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        ScratchFolder folder;
        copyTinyRecord(folder);
        // keep 0 leaves the signal files whole; otherwise the named file is rewritten with only
        // its first keep bytes.
        if (c.keep) {
            std::vector<std::uint8_t> bytes = readFile(fixture(c.file));
            bytes.resize(c.keep);
            writeFile(folder / c.file, bytes);
        }
        if (c.from) {
            std::string text = header;
            // The last occurrence is replaced; the ASSERT ends the case if tiny.hea no longer
            // holds the text, rather than reading an unchanged record.
            const std::size_t at = text.rfind(c.from);
            ASSERT_NE(at, std::string::npos);
            writeFile(folder / "tiny.hea", text.replace(at, std::string(c.from).size(), c.to));
        }
        const std::string message = errorOf([&] { wfdb::readRecord(folder / "tiny"); });
        // The problem must follow the scratch folder's path, so errors name each file by its full
        // path, not by its bare name.
        EXPECT_NE(message.find(folder.path() + "/" + c.problem), std::string::npos) << message;
    }
}

// The real records: every signal's checksum and first value in its header
// match the samples read (the reader checks both, so reading is the test),
// the sample counts match, and the annotation counts match the database's
// published beat tables.
class WfdbRealRecords : public ::testing::Test {
protected:
    void SetUp() override {
        // Only 101.hea is checked. GTEST_SKIP in SetUp skips the test body, so these tests are
        // reported as skipped where the data is absent.
        if (!std::filesystem::exists(std::string(ECG_DATA_DIR) + "/mitdb/101.hea"))
            GTEST_SKIP() << "no reference records in " << ECG_DATA_DIR;
    }
};

TEST_F(WfdbRealRecords, MitdbRecordsReadWithMatchingChecksumsAndCounts) {
    // Each record must have two signals of 650000 samples at 360 per second, with gain 200,
    // baseline 1024 and at least one annotation.
    for (const char* name : {"101", "106", "108", "109", "112", "114", "115", "116", "118", "119", "122",
                             "124", "201", "203", "205", "207", "208", "209", "215", "220", "223", "230"}) {
        SCOPED_TRACE(name);
        const wfdb::Record r = wfdb::readRecord(std::string(ECG_DATA_DIR) + "/mitdb/" + name);
        EXPECT_EQ(r.rate(), 360);
        ASSERT_EQ(r.samples.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            // The cast makes both sides signed for EXPECT_EQ.
            EXPECT_EQ((long long)r.samples[k].size(), 650000);
            EXPECT_EQ(wfdb::checksum16(r.samples[k]), r.header.signals[k].checksum);
            EXPECT_EQ(r.header.signals[k].gain, 200);
            EXPECT_EQ(r.header.signals[k].baseline, 1024);
        }
        EXPECT_FALSE(r.annotations.empty());
    }
}

TEST_F(WfdbRealRecords, MitdbAnnotationsMatchThePublishedBeatCounts) {
    auto beatCounts = [](const std::string& name) {
        std::map<int, int> counts;
        // Only codes that isBeat accepts are counted. The whole map is compared, so any extra or
        // missing beat type fails.
        for (const wfdb::Annotation& a : wfdb::readAnnotations(std::string(ECG_DATA_DIR) + "/mitdb/" + name + ".atr"))
            if (wfdb::isBeat(a.code)) ++counts[a.code];
        return counts;
    };
    EXPECT_EQ(beatCounts("101"), (std::map<int, int>{{wfdb::kNormal, 1860}, {wfdb::kAtrialPremature, 3},
                                                     {wfdb::kUnclassifiable, 2}}));
    EXPECT_EQ(beatCounts("208"), (std::map<int, int>{{wfdb::kNormal, 1586}, {wfdb::kPvc, 992}, {wfdb::kFusion, 373},
                                                     {wfdb::kSupraventricularPremature, 2},
                                                     {wfdb::kUnclassifiable, 2}}));
}

TEST_F(WfdbRealRecords, MitdbRhythmTextsComeInTheAuxOfRhythmAnnotations) {
    std::map<std::string, int> rhythms;
    for (const wfdb::Annotation& a : wfdb::readAnnotations(std::string(ECG_DATA_DIR) + "/mitdb/207.atr"))
        if (a.code == wfdb::kRhythm) ++rhythms[a.aux];
    EXPECT_EQ(rhythms["(B"], 4);
    EXPECT_EQ(rhythms["(VFL"], 6);
    EXPECT_EQ(rhythms["(N"], 10);
}

TEST_F(WfdbRealRecords, PtbdbRecordOfFifteenSignalsInTwoFormat16Files) {
    const wfdb::Record r = wfdb::readRecord(std::string(ECG_DATA_DIR) + "/ptbdb/s0010_re", false);
    EXPECT_EQ(r.rate(), 1000);
    // Fifteen signals of 38400 samples at 1000 per second; signal 12 is read from s0010_re.xyz,
    // and every signal's checksum is still checked.
    ASSERT_EQ(r.samples.size(), 15u);
    for (std::size_t k = 0; k < 15; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ((long long)r.samples[k].size(), 38400);
        EXPECT_EQ(wfdb::checksum16(r.samples[k]), r.header.signals[k].checksum);
    }
    EXPECT_EQ(r.header.signals[0].description, "i");
    EXPECT_EQ(r.header.signals[12].fileName, "s0010_re.xyz");
    EXPECT_EQ(r.header.signals[14].description, "vz");
}

}  // namespace
