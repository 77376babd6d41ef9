/*
 * Exercises the classification file that groups a recording's beats into numbered classes, each
 * stored as a record holding an id, a 64-byte label, member indices, per-lead template sums and
 * scalar sums. The fixture builds a two-lead signal and a list of six beats in the test folder.
 * Each test opens the classification over them in create (1) or open (0) mode and compares the
 * file's bytes with records built by the helpers. Labels take letter codes such as %N, %V or %P,
 * with an optional subtype after a slash. The tests cover reading older and damaged files, the
 * rules that decide when a save replaces the file, and edits to classes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "BasicTypeLabels.h"
#include "FileFixture.h"
#include "FileSizeLimit.h"
#include "analysis/TBeatClass.h"
#include "signal/TBeat.h"
#include "study/LittleEndian.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "trace/Traza.h"

namespace {

// Two leads at 20 Hz: templates of 10 samples, records of 292 bytes plus the members.
constexpr int Leads = 2;
constexpr int Rate = 20;
constexpr int L = 10;

std::string i32(std::int32_t v)
{
    std::string s;
    LittleEndian::appendI32(s, v);
    return s;
}

std::string f64(double v)
{
    std::string s;
    LittleEndian::appendF64(s, v);
    return s;
}

// resize also cuts longer text to 64 bytes, so a 64-character label is stored with no terminating
// zero.
std::string label(const std::string& text)
{
    std::string s = text;
    s.resize(64, '\0');
    return s;
}

// A record as the file lays it out, with every template value t and the
// given sums.
std::string record(int id, const std::string& labelText, std::vector<int> members, double t = 0.0,
                   double rr = 0.0, double width = 0.0, double rrDifference = 0.0, int polarity = 0)
{
    // Fields come in file order: id, label, member count and members, then the template length and
    // its Leads*L doubles; with Leads 2 and L 10 that is 4+64+4+4+160 bytes before the sums.
    std::string s = i32(id) + label(labelText) + i32(static_cast<int>(members.size()));
    for (int m : members)
        s += i32(m);
    s += i32(L);
    for (int i = 0; i < Leads * L; ++i)
        s += f64(t);
    s += f64(rr);
    for (int i = 0; i < Leads; ++i)
        s += f64(width);
    s += f64(rrDifference);
    // Two per-lead doubles that every record built here leaves at zero.
    for (int i = 0; i < Leads; ++i)
        s += f64(0.0);
    for (int i = 0; i < Leads; ++i)
        s += i32(polarity);
    return s;
}

class RawFileBeatClassification : public FileFixture {
protected:
    void SetUp() override
    {
        FileFixture::SetUp();
        assignBasicTypeLabels();
        // No header, mode 1: the signal file is created empty.
        signal = std::make_unique<TRawFileSignal<short>>(path("s.ecg"), Leads, Rate, 0, 1);
        beats = std::make_unique<TRawFileBeatList>(signal.get(), path("s.beats"), 1);
        // Six beats at times 0 to 5, each with RR 1.0, give the classes beat indices 0 to 5 to
        // hold.
        for (int i = 0; i < 6; ++i) {
            TBeat b(i, signal.get());
            b.time = i;
            b.setValue(TBeat::RR, 1.0);
            beats->addBeat(b);
        }
    }

    // Mode 1 creates an empty classification file; mode 0 reads an existing one.
    std::unique_ptr<TRawFileBeatClassification> open(int mode)
    {
        return std::make_unique<TRawFileBeatClassification>(signal.get(), beats.get(), file(), mode);
    }

    std::string file() const { return path("s.class"); }

    // What the trace log holds. The log keeps the first folder it was given
    // for the whole day, which may be another test's of this program, so
    // every test's trace folder is read; the lines name this test's files.
    std::string traced()
    {
        std::string all;
        const auto root = std::filesystem::path(ECG_BINARY_DIR) / "test-study-files";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().parent_path().filename() == "trace")
                all += contentsOf(entry.path().string());
        return all;
    }

    void traceHere()
    {
        // Trace output for the tests that call this goes to a trace folder beside their files,
        // where traced() looks.
        std::filesystem::create_directories(dir / "trace");
        Traza::getInstance()->setPath((dir / "trace").string());
        Traza::getInstance()->setPrefix("RawFileBeatClassification");
    }

    std::unique_ptr<TRawFileSignal<short>> signal;
    std::unique_ptr<TRawFileBeatList> beats;
};

} // namespace

TEST_F(RawFileBeatClassification, EmptyClassificationSavesTheTwoReservedRecords)
{
    // A created classification writes nothing until it is saved.
    auto c = open(1);
    EXPECT_EQ(contentsOf(file()), "");
    c->save();
    // The save holds only the excluded class (-1) and the default class (0), both not labelled.
    EXPECT_EQ(contentsOf(file()), record(-1, "%U", {}) + record(0, "%U", {}));
    // getClassCount leaves out the two reserved classes.
    EXPECT_EQ(c->getClassCount(), 0);
    EXPECT_EQ(c->getClass(0), nullptr);
    EXPECT_EQ(c->getDefaultClass()->getId(), 0);
    EXPECT_EQ(c->getExcludedClass()->getId(), -1);
}

TEST_F(RawFileBeatClassification, ClassesAreStoredExactlyAndReadBack)
{
    {
        auto c = open(1);
        // labelClass takes the full label text of the subtype registered for type 4, and the file
        // stores it as %P plus the subtype.
        TBeatClass* pacing = c->createClass(1);
        c->addSubtypeLabel(4, "Marcapaso");
        c->labelClass(1, "Desconocido/Marcapaso");
        const int members[] = {2, 5};
        pacing->setBeatIndices(2, members);
        std::vector<double> sum(L, 1.5);
        pacing->setTemplateSum(0, sum.data());
        pacing->setTemplateSum(1, sum.data());
        pacing->setRRSum(1.75);
        pacing->setQRSWidthSum(0, 0.25);
        pacing->setQRSWidthSum(1, 0.25);
        pacing->setRRDifferenceSum(-0.5);
        pacing->setPolaritySum(0, -3);
        pacing->setPolaritySum(1, -3);
        // Type 2 without a subtype is written as %F.
        c->createClass(3)->setLabel(2, nullptr);
        const int defaults[] = {0, 1};
        c->getDefaultClass()->setBeatIndices(2, defaults);
        c->getDefaultClass()->setLabel(0, nullptr);
        // The excluded class takes beat 5, the second element of members.
        c->getExcludedClass()->setBeatIndices(1, &members[1]);
    }
    // Closing saved it.
    EXPECT_EQ(contentsOf(file()), record(-1, "%U", {5}) + record(0, "%N", {0, 1})
                                      + record(1, "%P/Marcapaso", {2, 5}, 1.5, 1.75, 0.25, -0.5, -3)
                                      + record(3, "%F", {}));

    // Mode 0 reads the file just written; ids 1 and 3 are the ordinary classes, so the count is 2.
    auto c = open(0);
    EXPECT_EQ(c->getClassCount(), 2);
    TBeatClass* pacing = c->getClass(1);
    ASSERT_NE(pacing, nullptr);
    EXPECT_EQ(pacing->getType(), 4);
    EXPECT_EQ(pacing->getSubtype(), "Marcapaso");
    EXPECT_EQ(pacing->getBeatCount(), 2);
    EXPECT_EQ(pacing->getRRSum(), 1.75);
    EXPECT_EQ(pacing->getRRDifferenceSum(), -0.5);
    EXPECT_EQ(pacing->getQRSWidthSum(1), 0.25);
    EXPECT_EQ(pacing->getPolaritySum(1), -3);
    std::vector<double> sum(L);
    pacing->getTemplateSum(1, sum.data());
    EXPECT_EQ(sum, std::vector<double>(L, 1.5));
    // The stored subtype joined the label list.
    bool listed = false;
    // getLabel returns null past the last label, which ends the scan.
    for (int i = 0; c->getLabel(i); ++i)
        listed |= std::string(c->getLabel(i)) == "Desconocido/Marcapaso";
    EXPECT_TRUE(listed);
    EXPECT_EQ(c->getClass(3)->getType(), 2);
    EXPECT_EQ(c->getClass(3)->getSubtype(), "");
    // Not labelled ("%U") reads back as code 4.
    EXPECT_EQ(c->getExcludedClass()->getType(), 4);
    EXPECT_EQ(c->getDefaultClass()->getType(), 0);
    EXPECT_EQ(c->getDefaultClass()->getBeatCount(), 2);
    // The new id follows the highest one read, 3.
    EXPECT_EQ(c->createNewClass()->getId(), 4);
}

TEST_F(RawFileBeatClassification, LabelsOfOlderFilesAndOddLetterCodes)
{
    struct Case { std::string stored; int type; std::string subtype; };
    const Case cases[] = {
        {"Ventricular", 1, ""},    {"VENTRICULAR", 1, ""}, {"Supra ventricular", 3, ""},
        {"normal", 0, ""},         {"Otra cosa", 4, ""},   {"%S/Prematuro", 3, "Prematuro"},
        {"%X", 4, ""},             {"%N/", 0, ""},         {"%V/Adelantado \xE9", 1, "Adelantado é"},
        {std::string(64, 'x'), 4, ""},
    };
    // The records after the two reserved ones take ids from 1 upward, in the order of cases.
    std::string bytes = record(-1, "%U", {}) + record(0, "%U", {});
    int id = 1;
    for (const Case& c : cases)
        bytes += record(id++, c.stored, {});
    put(file(), bytes);

    auto c = open(0);
    id = 1;
    for (const Case& k : cases) {
        TBeatClass* read = c->getClass(id++);
        ASSERT_NE(read, nullptr) << k.stored;
        EXPECT_EQ(read->getType(), k.type) << k.stored;
        EXPECT_EQ(read->getSubtype(), k.subtype) << k.stored;
    }
    // Long-form names, unknown words, an unknown letter code and a 64-byte label with no
    // terminating zero all load, falling to type 4 where not recognized, without marking the file
    // damaged.
    EXPECT_FALSE(c->isDamaged());
    // A new class is a change, so the save below writes the file; a save with nothing changed
    // leaves the file as it is.
    c->createClass(id);
    c->save();
    const std::string saved = contentsOf(file());
    // Once written again, as letter codes; the subtype back in ISO-8859-1.
    EXPECT_NE(saved.find(label("%V/Adelantado \xE9")), std::string::npos);
    // No long-form name is left once the file is written again.
    EXPECT_EQ(saved.find("Ventricular"), std::string::npos);
}

TEST_F(RawFileBeatClassification, LongSubtypesAreCutToKeepTheTerminatingZero)
{
    // The 3 letters of %P/, 60 letters of subtype and the zero fill the 64-byte label, so 10 of
    // the 70 letters are dropped.
    const std::string subtype(70, 's');
    {
        auto c = open(1);
        c->createClass(1)->setLabel(4, subtype.c_str());
    }
    const std::string bytes = contentsOf(file());
    // Two records of 292 bytes, then the third record's 4-byte id: its label starts at byte 588.
    const std::size_t at = 2 * record(0, "", {}).size() + 4;
    EXPECT_EQ(bytes.substr(at, 64), "%P/" + std::string(60, 's') + '\0');
    auto c = open(0);
    EXPECT_EQ(c->getClass(1)->getSubtype(), std::string(60, 's'));
}

TEST_F(RawFileBeatClassification, DamagedFileLoadsItsCompleteRecordsAndIsKeptBesideOnFirstSave)
{
    traceHere();
    // Class 7 with members 1 and 3, templates of 2.0 and an RR sum of 9.0.
    const std::string third = record(7, "%V", {1, 3}, 2.0, 9.0);
    // Cut in the middle of the third record's templates.
    const std::string bytes = record(-1, "%U", {4}) + record(0, "%N", {0}) + third.substr(0, 68 + 4 + 8 + 4 + 50);
    // The third record keeps its id and label (68 bytes), member count (4), both members (8),
    // template length (4) and 50 of its 160 template bytes.
    put(file(), bytes);

    auto c = open(0);
    EXPECT_TRUE(c->isDamaged());
    EXPECT_EQ(c->getExcludedClass()->getBeatCount(), 1);
    EXPECT_EQ(c->getDefaultClass()->getType(), 0);
    // The cut record keeps its label and members, but not the RR sum that lies past the cut, which
    // reads 0.
    TBeatClass* cut = c->getClass(7);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->getType(), 1);
    EXPECT_EQ(cut->getBeatCount(), 2);
    EXPECT_EQ(cut->getRRSum(), 0.0);
    EXPECT_NE(traced().find("TRawFileBeatClassification : el archivo " + file() + " está dañado"), std::string::npos)
        << traced();

    // The first save copies the bytes as read to .damaged, then writes the classes in full, with
    // the cut record's templates and sums at zero.
    c->save();
    EXPECT_EQ(contentsOf(file() + ".damaged"), bytes);
    EXPECT_FALSE(c->isDamaged());
    // A class read as not labelled ("%U") is unclassified now ("%P").
    EXPECT_EQ(contentsOf(file()), record(-1, "%P", {4}) + record(0, "%N", {0}) + record(7, "%V", {1, 3}));
    // Only the first rewrite keeps the damaged file.
    std::filesystem::remove(file() + ".damaged");
    // After the first rewrite the file is no longer damaged, so this save makes no copy.
    c->save();
    EXPECT_FALSE(std::filesystem::exists(file() + ".damaged"));
}

TEST_F(RawFileBeatClassification, CountsBeyondTheFileAreDamageNotAllocations)
{
    struct Case { const char* what; std::string tail; };
    // Each tail follows two whole reserved records: counts far above what the remaining bytes
    // hold, a negative count, and records cut inside the id or the label.
    const Case cases[] = {
        {"member count", i32(5) + label("%V") + i32(2000000000) + i32(1)},
        {"negative member count", i32(5) + label("%V") + i32(-1)},
        {"template length", i32(5) + label("%V") + i32(0) + i32(1000000000)},
        {"partial id", std::string("\x05\x00", 2)},
        {"partial label", i32(5) + "%V"},
    };
    for (const Case& k : cases) {
        put(file(), record(-1, "%U", {}) + record(0, "%U", {}) + k.tail);
        auto c = open(0);
        EXPECT_TRUE(c->isDamaged()) << k.what;
        // The default class still loads from its complete record, read from %U as type 4.
        EXPECT_EQ(c->getDefaultClass()->getType(), 4) << k.what;
        // Whether a class 5 exists depends on how far its record was read; if it does, it has no
        // members.
        if (TBeatClass* partial = c->getClass(5)) {
            EXPECT_EQ(partial->getBeatCount(), 0) << k.what;
        }
        // Closing saves the damaged file; its .damaged copy is removed so that each case starts
        // from the same folder.
        c.reset();
        std::filesystem::remove(file() + ".damaged");
    }
}

// A class holds at least one beat: a file of more classes than its six
// beats can fill, twice over (16 records, the excluded and default classes
// among them), is damaged past them, however small its records; none past
// them takes memory.
TEST_F(RawFileBeatClassification, MoreClassesThanTheBeatsCanFillAreDamage)
{
    std::string bytes = record(-1, "%U", {}) + record(0, "%U", {});
    // Ids 1 to 30 after the two reserved records: 32 records in all.
    for (int id = 1; id <= 30; ++id) {
        // No member, no template: 132 bytes.
        bytes += i32(id) + label("%V") + i32(0) + i32(0) + f64(0.0);
        for (int i = 0; i < 2 * Leads + 1; ++i)
            bytes += f64(0.0);
        for (int i = 0; i < Leads; ++i)
            bytes += i32(0);
    }
    put(file(), bytes);
    auto c = open(0);
    EXPECT_TRUE(c->isDamaged());
    // Only the reserved records and ids 1 to 14 load, 16 in all, and getClassCount leaves out the
    // two reserved ones.
    EXPECT_EQ(c->getClassCount(), 14);
    EXPECT_NE(c->getClass(14), nullptr);
    EXPECT_EQ(c->getClass(15), nullptr);
    c->discardChanges();
}

TEST_F(RawFileBeatClassification, ClassOperations)
{
    auto c = open(1);
    for (int id = 1; id <= 3; ++id)
        c->createClass(id);
    // Id 3 exists and 42 does not; the absent id changes nothing, as the count of 3 below (ids 1,
    // 2 and 4) shows.
    c->deleteClass(3);
    c->deleteClass(42);
    EXPECT_EQ(c->createNewClass()->getId(), 4) << "a deleted id is not reused";

    // Replacing an id keeps one class under it.
    TBeatClass* replaced = c->createClass(2);
    EXPECT_EQ(c->getClass(2), replaced);
    EXPECT_EQ(c->getClassCount(), 3);

    // Merging moves the source's members into the target and deletes it.
    c->getClass(1)->addBeat(0);
    replaced->addBeat(3);
    replaced->addBeat(4);
    // Class 1 held beat 0 and class 2 held beats 3 and 4, so class 1 ends with 3 members.
    c->mergeClasses(1, 2);
    EXPECT_EQ(c->getClass(2), nullptr);
    EXPECT_EQ(c->getClass(1)->getBeatCount(), 3);
    TBeat b;
    ASSERT_TRUE(beats->getBeat(4, b));
    // The merge also rewrites the moved beat's class code in the beat list.
    EXPECT_EQ(b.getClassCode(), 1);
    // An absent source and a class merged into itself change nothing.
    c->mergeClasses(1, 9);
    c->mergeClasses(1, 1);
    EXPECT_EQ(c->getClass(1)->getBeatCount(), 3);

    std::vector<int> ids;
    // getFirstClass and getNextClass take no position argument; the classification keeps the place
    // of the enumeration.
    for (TBeatClass* k = c->getFirstClass(); k; k = c->getNextClass())
        ids.push_back(k->getId());
    EXPECT_EQ(ids, (std::vector<int>{1, 4}));
    // Deleting the class the enumeration stands on ends it cleanly.
    c->getFirstClass();
    c->deleteClass(4);
    EXPECT_EQ(c->getNextClass(), nullptr);
}

TEST_F(RawFileBeatClassification, ClosingRewritesAnOpenedFileEvenUnchanged)
{
    // The excluded class labelled %V, the default one with the long-form name Normal, and one
    // trailing byte.
    put(file(), record(-1, "%V", {}) + record(0, "Normal", {}) + "\x01");
    open(0).reset();
    // Closing rewrote the file: the long-form name became %N and the trailing byte is gone.
    EXPECT_EQ(contentsOf(file()), record(-1, "%V", {}) + record(0, "%N", {}));
}

TEST_F(RawFileBeatClassification, OpenErrorsAndSaveFailures)
{
    struct Case { std::string file; int mode; std::string error; };
    // Mode 0 needs the file to exist, mode 1 needs a folder to create it in, and mode 3 is
    // refused.
    const Case cases[] = {
        {path("missing.class"), 0, "error opening file '" + path("missing.class") + "': No such file or directory"},
        {path("no-folder/x.class"), 1, "error creating file '" + path("no-folder/x.class") + "': No such file or directory"},
        {path("x.class"), 3, "invalid open mode"},
    };
    for (const Case& k : cases) {
        try {
            TRawFileBeatClassification bad(signal.get(), beats.get(), k.file, k.mode);
            ADD_FAILURE() << "nothing thrown for mode " << k.mode;
        } catch (const TextError& e) {
            EXPECT_EQ(std::string(e.what()), k.error);
        }
    }

    // A folder that went away: save reports it, the close traces it.
    std::filesystem::create_directories(dir / "gone");
    const std::string f = (dir / "gone" / "s.class").string();
    auto c = std::make_unique<TRawFileBeatClassification>(signal.get(), beats.get(), f, 1);
    std::filesystem::remove_all(dir / "gone");
    errorNaming(f, [&] { c->save(); });
    traceHere();
    // The destructor writes again and, when that fails, traces the error instead of throwing.
    EXPECT_NO_THROW(c.reset());
    EXPECT_NE(traced().find("TRawFileBeatClassification : error writing file '" + f), std::string::npos) << traced();
}

TEST_F(RawFileBeatClassification, AFailedSaveLeavesTheOldFileWhole)
{
    const std::string old = record(-1, "%U", {}) + record(0, "%N", {});
    put(file(), old);
    auto c = open(0);
    // A class with no members adds one 292-byte record.
    c->createClass(1)->setBeatIndices(0, nullptr);
    {
        // The save needs 292 bytes more than the old file, past the old size plus 10 given to the
        // limit, so it fails.
        FileSizeLimit limit(old.size() + 10);
        errorNaming(file(), [&] { c->save(); });
    }
    // The old file is still whole and no .tmp file is left in the folder.
    EXPECT_EQ(contentsOf(file()), old);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    c->save();
    // Once the limit is gone, the same save succeeds.
    EXPECT_EQ(contentsOf(file()).size(), old.size() + record(1, "", {}).size());
}

TEST_F(RawFileBeatClassification, ASaveWithNothingChangedLeavesTheFileAlone)
{
    // A study only looked at must not need a writable folder to close. A
    // second name of the file tells whether it was replaced.
    const auto replaced = [&] { return !std::filesystem::equivalent(file(), path("probe")); };
    {
        auto written = open(1);
        written->createClass(1)->setBeatIndices(0, nullptr);
    }
    // A second name of the file: a save that replaces the file leaves the probe naming the old
    // one, so equivalent turns false.
    std::filesystem::create_hard_link(file(), path("probe"));
    auto c = open(0);
    // Two saves and a close of a classification that was only read.
    c->save();
    c->save();
    c.reset();
    EXPECT_FALSE(replaced()) << "an unchanged classification was written again";

    // A change is written, and once written, not again.
    c = open(0);
    // A new class is a change, so this save replaces the file.
    c->createClass(2);
    c->save();
    ASSERT_TRUE(replaced());
    std::filesystem::remove(path("probe"));
    std::filesystem::create_hard_link(file(), path("probe"));
    // The close after that save has nothing left to write.
    c.reset();
    EXPECT_FALSE(replaced());
    EXPECT_EQ(open(0)->getClassCount(), 2);
}

// Changes are those made through the object: one created empty (the file of
// a recording still under way) or read and left alone has none, though the
// created one still writes its reserved records when saved.
TEST_F(RawFileBeatClassification, OnlyChangesMadeHereAreReported)
{
    // A classification created empty starts with no changes.
    auto created = open(1);
    EXPECT_FALSE(created->hasChanges());
    created->getDefaultClass()->setLabel(0, nullptr);
    EXPECT_TRUE(created->hasChanges());
    created->save();
    EXPECT_FALSE(created->hasChanges());
    created.reset();

    auto read = open(0);
    EXPECT_FALSE(read->hasChanges());
    read->createNewClass();
    EXPECT_TRUE(read->hasChanges());
    read->save();
    EXPECT_FALSE(read->hasChanges());

    // Mode 1 empties the file written above; a save with no change still writes both reserved
    // records, not labelled.
    auto untouched = open(1);
    untouched->save();
    EXPECT_EQ(contentsOf(file()), record(-1, "%U", {}) + record(0, "%U", {}));
}
