// qrseval with its detector on real ECG: an excerpt of MIT-BIH record 101,
// the first 5 min 20 s with both leads and the reference beats, cut into a
// scratch folder from the shared data (the records are not copied into the
// project). The first 5 minutes are not scored, so about 20 s of beats are.
#include "tools/WfdbTestFiles.h"
#include "tools/qrseval/Wfdb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using namespace wfdb_test;

namespace {

constexpr int kFrames = 320 * 360;

// Annotation words for the reference beats before the cut: code and time step,
// with a skip word in front of any step too long for 10 bits.
std::vector<std::uint8_t> beatAnnotations(const std::vector<wfdb::Annotation>& annotations) {
    std::vector<std::uint8_t> bytes;
    auto put = [&](unsigned w) {
        bytes.push_back(std::uint8_t(w & 0xFF));
        bytes.push_back(std::uint8_t(w >> 8));
    };
    long long time = 0;
    for (const wfdb::Annotation& a : annotations) {
        if (!wfdb::isBeat(a.code) || a.time >= kFrames) continue;
        const long long step = a.time - time;
        if (step > 1023) {
            put(59u << 10);
            put(unsigned(step >> 16));
            put(unsigned(step & 0xFFFF));
            put(unsigned(a.code) << 10);
        } else {
            put((unsigned(a.code) << 10) | unsigned(step));
        }
        time = a.time;
    }
    put(0);
    return bytes;
}

void writeExcerpt(const ScratchFolder& folder) {
    const std::string source = std::string(ECG_DATA_DIR) + "/mitdb/101";
    std::vector<std::uint8_t> samples = readFile(source + ".dat");
    ASSERT_GE(samples.size(), std::size_t(kFrames) * 3);
    samples.resize(std::size_t(kFrames) * 3);
    writeFile(folder / "ex101.dat", samples);
    writeFile(folder / "ex101.hea", "ex101 2 360 " + std::to_string(kFrames) +
                                         "\nex101.dat 212 200 11 1024\nex101.dat 212 200 11 1024\n");
    writeFile(folder / "ex101.atr", beatAnnotations(wfdb::readAnnotations(source + ".atr")));
}

std::string run(const std::string& args) {
    std::string out;
    FILE* p = popen((std::string(QRSEVAL_EXECUTABLE) + " " + args).c_str(), "r");
    if (!p) return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    EXPECT_EQ(pclose(p), 0) << args;
    return out;
}

struct Line {
    std::string name;
    long long ref = -1, tp = -1, fn = -1, fp = -1;
};

Line parse(const std::string& line) {
    Line l;
    std::istringstream in(line);
    in >> l.name;
    std::string field;
    while (in >> field) {
        const auto eq = field.find('=');
        const std::string key = field.substr(0, eq);
        if (key == "Se" || key == "+P") continue;
        const long long v = std::stoll(field.substr(eq + 1));
        (key == "ref" ? l.ref : key == "tp" ? l.tp : key == "fn" ? l.fn : l.fp) = v;
    }
    return l;
}

TEST(QrsevalDetection, FindsTheBeatsOfARealExcerpt) {
    ScratchFolder folder;
    writeExcerpt(folder);
    const std::string out = run("--write " + folder.path() + " " + (folder / "ex101"));
    std::istringstream lines(out);
    std::string first, gross;
    std::getline(lines, first);
    std::getline(lines, gross);
    const Line record = parse(first);
    EXPECT_EQ(record.name, "ex101");
    ASSERT_GT(record.ref, 15);
    EXPECT_EQ(record.tp + record.fn, record.ref);
    EXPECT_EQ(record.fp, 0);
    // Only the last beats, still waiting for their successors when the
    // excerpt ends, may be missed.
    EXPECT_LE(record.fn, 4);
    EXPECT_EQ(gross.substr(0, 6), "gross ");

    // Every beat written is a sample index at 360 Hz and the letter N, in
    // order, one per detected beat of the whole excerpt.
    const std::vector<std::uint8_t> written = readFile(folder / "ex101.beats.txt");
    std::istringstream beats(std::string(written.begin(), written.end()));
    long long previous = -1, index = 0;
    int count = 0;
    std::string letter;
    while (beats >> index >> letter) {
        EXPECT_EQ(letter, "N");
        EXPECT_GT(index, previous);
        EXPECT_LT(index, kFrames);
        previous = index;
        ++count;
    }
    // 101 beats at about 75 a minute.
    EXPECT_GT(count, 350);
    EXPECT_LT(count, 420);

    // The beat list as the study keeps it: one packed record of 20 + 2 x 52
    // bytes per beat the detector emitted, the excluded ones too.
    const std::vector<std::uint8_t> packed = readFile(folder / "ex101.beats");
    EXPECT_EQ(packed.size() % 124, 0u);
    EXPECT_GE(packed.size() / 124, static_cast<size_t>(count));
}

}  // namespace
