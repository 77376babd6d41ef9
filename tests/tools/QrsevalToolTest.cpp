// The qrseval program end to end, on a record made here: one signal at 10 Hz
// (so five minutes are only 3000 samples) with a beat every second.
#include "tools/WfdbTestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

using namespace wfdb_test;

namespace {

// Outcome of one run of the program. The status stays -1 when popen fails or the process does not
// exit normally; otherwise it holds the exit code.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun runQrseval(const ScratchFolder& folder, const std::string& args) {
    const std::string errPath = folder / "stderr.txt";
    // popen captures only standard output, so standard error goes to a file in the scratch folder.
    // That file is read only after pclose has waited for the process, so it is complete by then.
    const std::string command = std::string(QRSEVAL_EXECUTABLE) + " " + args + " 2>" + errPath;
    ToolRun r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    // WEXITSTATUS means something only after a normal exit, so a process ended by a signal is
    // reported as -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::vector<std::uint8_t> err = readFile(errPath);
    r.err.assign(err.begin(), err.end());
    return r;
}

// Beats at 5, 15, ..., 3295: every fifth a V, every thirteenth from the
// seventh an A, the others N. 30 of them lie after the first 5 minutes.
char beatLetter(int k) { return k % 5 == 4 ? 'V' : k % 13 == 6 ? 'S' : 'N'; }

void writeSyntheticRecord(const ScratchFolder& folder) {
    // One signal at 10 Hz over 3300 samples, which is 330 s, so the last beat at 3295 still falls
    // inside the record.
    writeFile(folder / "synth.hea", std::string("synth 1 10 3300\nsynth.dat 16 200 16 0 0 0 0 II\n"));
    // Two bytes per format-16 sample, all zero: the expected scores below rest on the annotations
    // alone.
    writeFile(folder / "synth.dat", std::vector<std::uint8_t>(2 * 3300, 0));
    std::vector<std::uint8_t> atr;
    for (int k = 0; k < 330; ++k) {
        // Each letter from beatLetter maps to one annotation code: 5 for V, 8 for S, 1 for N.
        const int code = beatLetter(k) == 'V' ? 5 : beatLetter(k) == 'S' ? 8 : 1;
        // Each annotation is one 16-bit word: the code sits above bit 10 and the time since the
        // previous annotation sits in the low 10 bits. A first step of 5 and then steps of 10 give
        // the times 5, 15, ..., 3295.
        const int word = (code << 10) | (k == 0 ? 5 : 10);
        // The low byte is written first.
        atr.push_back(std::uint8_t(word & 0xFF));
        atr.push_back(std::uint8_t(word >> 8));
    }
    // A zero word ends the annotation file.
    atr.push_back(0);
    atr.push_back(0);
    writeFile(folder / "synth.atr", atr);
}

class QrsevalTool : public ::testing::Test {
protected:
    // Each test gets its own scratch folder with a freshly written record.
    void SetUp() override { writeSyntheticRecord(folder); }
    ScratchFolder folder;
};

TEST_F(QrsevalTool, SelfCheckScoresTheReferenceAgainstItself) {
    // The same record is named twice, so two identical lines follow. Each scores 30 beats, the
    // ones at 3005 to 3295 after the first 3000 samples, and gross adds both lines up to 60.
    const ToolRun r = runQrseval(folder, "--self-check " + (folder / "synth") + " " + (folder / "synth"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "synth ref=30 tp=30 fn=0 fp=0 Se=100.00 +P=100.00\n"
              "synth ref=30 tp=30 fn=0 fp=0 Se=100.00 +P=100.00\n"
              "gross ref=60 tp=60 fn=0 fp=0 Se=100.00 +P=100.00\n");
}

TEST_F(QrsevalTool, ClassifyAddsVebAndSvebAndWritesClassLetters) {
    const std::string out = folder / "out";
    std::filesystem::create_directory(out);
    // --classify adds the VEB and SVEB figures to each line. --write puts one beats file per
    // record into the given folder.
    const ToolRun r = runQrseval(folder, "--self-check --classify --write " + out + " " + (folder / "synth"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "synth ref=30 tp=30 fn=0 fp=0 Se=100.00 +P=100.00 VEB Se=100.00 +P=100.00 SVEB Se=100.00 +P=100.00\n"
              "gross ref=30 tp=30 fn=0 fp=0 Se=100.00 +P=100.00 VEB Se=100.00 +P=100.00 SVEB Se=100.00 +P=100.00\n");
    std::string expected;
    // The written file lists all 330 beats, sample and letter, including those in the first five
    // minutes that are not scored.
    for (int k = 0; k < 330; ++k) expected += std::to_string(5 + 10 * k) + " " + beatLetter(k) + "\n";
    const std::vector<std::uint8_t> written = readFile(out + "/synth.beats.txt");
    EXPECT_EQ(std::string(written.begin(), written.end()), expected);
}

TEST_F(QrsevalTool, WrittenBeatsAreLetteredNWithoutClassify) {
    // The reference holds a V at every fifth beat, yet none appears in the written file. The last
    // expected character is the start of "35 N".
    const ToolRun r = runQrseval(folder, "--self-check --write " + folder.path() + " " + (folder / "synth"));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::uint8_t> written = readFile(folder / "synth.beats.txt");
    const std::string text(written.begin(), written.end());
    EXPECT_EQ(text.substr(0, 15), "5 N\n15 N\n25 N\n3");
    EXPECT_EQ(text.find('V'), std::string::npos);
}

TEST_F(QrsevalTool, RefusesBadInput) {
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // A record whose header cannot be opened, or an output folder where the file cannot be
    // created, ends with status 1. A missing record, --write without its folder, or an unknown
    // option ends with the usage line and status 2.
    const Case cases[] = {
        {"--self-check " + (folder / "missing"), 1, "qrseval: " + (folder / "missing.hea") + ": cannot open the file\n"},
        {"--self-check", 2, "usage: qrseval [--write DIR] [--classify] [--widths] [--self-check] RECORD...\n"},
        {"--self-check --write", 2, "usage: qrseval [--write DIR] [--classify] [--widths] [--self-check] RECORD...\n"},
        {"--frobnicate " + (folder / "synth"), 2, "usage: qrseval [--write DIR] [--classify] [--widths] [--self-check] RECORD...\n"},
        {"--self-check --write " + (folder / "no-such-folder") + " " + (folder / "synth"), 1,
         "qrseval: " + (folder / "no-such-folder/synth.beats.txt") + ": cannot create the file\n"},
    };
    for (const Case& c : cases) {
        // Labels any failure in this iteration with its argument string.
        SCOPED_TRACE(c.args);
        const ToolRun r = runQrseval(folder, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.message);
    }
}

}  // namespace
