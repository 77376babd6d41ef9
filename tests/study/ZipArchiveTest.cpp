/*
 * Tests a wrapper over libzip that writes study archives and reads them back, and the helpers that
 * build and parse the archive comment that lists study ids. Writing runs create, then addFile for
 * each entry, then setComment, then commit. The archive file appears only when commit runs.
 * Reading runs openForReading, then getComment, hasEntry and extract. The fixture's path, put,
 * contentsOf and errorNaming place, write, read and check files in a scratch folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include "FileFixture.h"
#include "study/StudyArchive.h"
#include "study/ZipArchive.h"

namespace {

class ZipArchiveTest : public FileFixture {
protected:
    // An archive of one entry of the given bytes, written with libzip.
    std::string archiveWith(const std::string& name, const std::string& entry, const std::string& bytes)
    {
        // The source bytes go to a fixed name, and addFile records only that path; the file is
        // read when commit writes the archive.
        put(path("source"), bytes);
        ZipArchive zip = ZipArchive::create(path(name));
        zip.addFile(entry, path("source"));
        zip.commit();
        return path(name);
    }

    // Overwrites the uncompressed size in both headers of a one-entry archive.
    static void claimSize(const std::string& file, std::uint32_t size)
    {
        std::string bytes = contentsOf(file);
        // Finds the first match of a header signature and writes the 32-bit size little-endian at
        // that offset from it. For example, 0xC0000000 becomes the bytes 00 00 00 C0.
        auto patch = [&](const std::string& signature, std::size_t offset) {
            std::size_t at = bytes.find(signature);
            ASSERT_NE(at, std::string::npos);
            for (int i = 0; i < 4; ++i)
                bytes[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        };
        // In the zip format, a local file header holds the uncompressed size at offset 22, and a
        // central directory header holds it at offset 24. Both are patched so the two headers
        // agree.
        patch(std::string("PK\x03\x04", 4), 22);
        patch(std::string("PK\x01\x02", 4), 24);
        put(file, bytes);
    }
};

TEST_F(ZipArchiveTest, EntriesAreDeflatedAndComeBackWithTheComment)
{
    const std::string study = "<ergoStudy/>", ecg(100000, 'x');
    put(path("a"), study);
    put(path("b"), ecg);
    {
        ZipArchive zip = ZipArchive::create(path("out.zip"));
        zip.addFile("00000005.study", path("a"));
        zip.addFile("00000005.ecg", path("b"));
        zip.setComment("[ergoArchive]\n\nStudyID=5\n \n");
        zip.commit();
    }
    ZipArchive zip = ZipArchive::openForReading(path("out.zip"));
    // The comment must come back byte for byte, including its closing " \n".
    EXPECT_EQ(zip.getComment(), "[ergoArchive]\n\nStudyID=5\n \n");
    EXPECT_TRUE(zip.hasEntry("00000005.ecg"));
    EXPECT_FALSE(zip.hasEntry("00000005.beats"));
    zip.extract("00000005.ecg", path("ecg"));
    EXPECT_EQ(contentsOf(path("ecg")), ecg);

    // The archive is opened with libzip directly to check what the wrapper does not expose: the
    // entry count and that every entry is deflated.
    int error = 0;
    zip_t* raw = zip_open(path("out.zip").c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(zip_get_num_entries(raw, 0), 2);
    for (zip_uint64_t i = 0; i < 2; ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(raw, i, 0, &st), 0);
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    }
    // Entries keep the order in which addFile added them.
    EXPECT_STREQ(zip_get_name(raw, 0, 0), "00000005.study");
    zip_discard(raw);
}

// Each file's entry is written exactly as libzip writes a file it reads by
// its name (a read-only file marked so), so archives read alike whichever
// build wrote them.
TEST_F(ZipArchiveTest, EntriesAreWrittenAsLibzipWritesAFileItReadsByName)
{
    // The set covers an empty entry and one large enough to span several deflate blocks.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"00000005.study", "<ergoStudy/>"}, {"00000005.ecg", std::string(100000, 'x') + "fin"}, {"00000005.events", ""}};
    const std::string comment = "[ergoArchive]\n\nStudyID=5\n \n";
    for (const auto& [name, bytes] : files)
        put(path(name), bytes);
    // A read-only source must give the same entry bytes as a writable one.
    std::filesystem::permissions(path("00000005.events"), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::group_read |
                                                              std::filesystem::perms::others_read);
    {
        ZipArchive zip = ZipArchive::create(path("ours.zip"));
        for (const auto& entry : files)
            zip.addFile(entry.first, path(entry.first));
        zip.setComment(comment);
        zip.commit();
    }
    int error = 0;
    // A reference archive is built with libzip's own file source, deflate and comment calls, for a
    // byte-for-byte comparison.
    zip_t* raw = zip_open(path("libzip.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(raw, nullptr);
    for (const auto& entry : files) {
        zip_source_t* source = zip_source_file(raw, path(entry.first).c_str(), 0, -1);
        ASSERT_NE(source, nullptr);
        const zip_int64_t index = zip_file_add(raw, entry.first.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        ASSERT_EQ(zip_set_file_compression(raw, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0), 0);
    }
    ASSERT_EQ(zip_set_archive_comment(raw, comment.data(), static_cast<zip_uint16_t>(comment.size())), 0);
    ASSERT_EQ(zip_close(raw), 0);
    // EXPECT_TRUE on == keeps a mismatch from printing both archives of over 100 000 bytes each.
    EXPECT_TRUE(contentsOf(path("ours.zip")) == contentsOf(path("libzip.zip")));
}

TEST_F(ZipArchiveTest, AnArchiveNotCommittedLeavesNoFile)
{
    {
        // The object goes out of scope without commit, so nothing may be written.
        ZipArchive zip = ZipArchive::create(path("dropped.zip"));
        put(path("a"), "a");
        zip.addFile("a", path("a"));
    }
    EXPECT_FALSE(std::filesystem::exists(path("dropped.zip")));

    // A file read only when the archive is written: its failure there
    // names it, and leaves no archive.
    ZipArchive zip = ZipArchive::create(path("missing.zip"));
    zip.addFile("x", path("no such file"));
    // The missing source only fails at commit, and the error must name that source's path.
    errorNaming(path("no such file"), [&] { zip.commit(); });
    EXPECT_FALSE(std::filesystem::exists(path("missing.zip")));

    // The archive's parent folders do not exist. Commit must throw without creating any of them.
    ZipArchive nowhere = ZipArchive::create(path("no/such/folder/a.zip"));
    nowhere.addFile("a", path("a"));
    EXPECT_THROW(nowhere.commit(), TextError);
    EXPECT_FALSE(std::filesystem::exists(path("no")));
}

// With no entries at all, the archive still carries its comment.
TEST_F(ZipArchiveTest, AnArchiveWithoutEntriesKeepsItsComment)
{
    {
        ZipArchive zip = ZipArchive::create(path("empty.zip"));
        zip.setComment("[ergoArchive]\n\nStudyID=9\n \n");
        zip.commit();
    }
    ZipArchive zip = ZipArchive::openForReading(path("empty.zip"));
    EXPECT_EQ(zip.getComment(), "[ergoArchive]\n\nStudyID=9\n \n");
    EXPECT_FALSE(zip.hasEntry("00000009.study"));
}

TEST_F(ZipArchiveTest, NoZipFileIsRefused)
{
    put(path("plain.zip"), "this is no archive");
    // A file that is not a zip and a file that is absent must each raise an error naming the file.
    errorNaming(path("plain.zip"), [&] { ZipArchive::openForReading(path("plain.zip")); });
    errorNaming(path("absent.zip"), [&] { ZipArchive::openForReading(path("absent.zip")); });
}

TEST_F(ZipArchiveTest, ExtractNeverReplacesAFile)
{
    ZipArchive zip = ZipArchive::openForReading(archiveWith("a.zip", "00000001.study", "new"));
    put(path("target"), "old");
    // An existing target is refused and keeps its old bytes.
    EXPECT_THROW(zip.extract("00000001.study", path("target")), TextError);
    EXPECT_EQ(contentsOf(path("target")), "old");
    // Asking for an entry the archive lacks throws, and no target file is created.
    EXPECT_THROW(zip.extract("00000002.study", path("other")), TextError);
    EXPECT_FALSE(std::filesystem::exists(path("other")));
}

TEST_F(ZipArchiveTest, ImplausibleEntrySizesAreRefusedBeforeWriting)
{
    struct Case {
        const char* name;
        std::string bytes;
        // With claimed at 0 the archive is left as libzip wrote it. Otherwise claimSize rewrites
        // the size in both headers.
        std::uint32_t claimed; // 0: as written
    };
    // 0xC0000000 claims 3 GiB. The bomb case claims 16 MiB for data that deflated from 8 MiB,
    // about twice the deflate limit. The last case claims 1 MiB for five bytes.
    const Case cases[] = {
        {"over 2 GiB", std::string(1000, 'a'), 0xC0000000u},
        // Eight MiB of zeros deflate some 1 030 to 1, as far as deflate
        // goes: twice as much claimed of them is none a deflater made.
        {"bomb", std::string(8 << 20, '\0'), 16u << 20},
        {"size lies", "short", 1u << 20},
    };
    for (const Case& c : cases) {
        std::string file = archiveWith(std::string(c.name) + ".zip", "00000001.ecg", c.bytes);
        if (c.claimed)
            claimSize(file, c.claimed);
        std::string target = path(std::string(c.name) + ".out");
        try {
            ZipArchive zip = ZipArchive::openForReading(file);
            zip.extract("00000001.ecg", target);
            ADD_FAILURE() << c.name << " extracted";
        } catch (const TextError& e) {
            // The refusal must name the archive file, not only the entry.
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << c.name << ": " << e.what();
        }
        // No partial output may remain after a refused entry.
        EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
    }
}

TEST(StudyArchiveComment, ListsTheIdsAsGiven)
{
    // The comment is the header line, a blank line, one StudyID line per id in the order given,
    // then a line holding one space. With no ids, only the header and the closing lines remain.
    EXPECT_EQ(StudyArchive::comment({"5"}), "[ergoArchive]\n\nStudyID=5\n \n");
    EXPECT_EQ(StudyArchive::comment({"12", "13"}), "[ergoArchive]\n\nStudyID=12\nStudyID=13\n \n");
    EXPECT_EQ(StudyArchive::comment({}), "[ergoArchive]\n\n \n");
    EXPECT_EQ(StudyArchive::entryName(12, "averages"), "00000012.averages");
    // Entry names pad the id to eight digits, and a longer id is kept whole.
    EXPECT_EQ(StudyArchive::entryName(123456789, "ecg"), "123456789.ecg");
}

TEST(StudyArchiveComment, SectionLinesAndIds)
{
    using Lines = std::vector<std::string>;
    struct Case {
        const char* comment;
        Lines lines;
    };
    // Section lines follow the header until the next section. The header matches in any case, and
    // CRLF endings and surrounding spaces are stripped. Blank lines are dropped, and other keys
    // are kept.
    const Case cases[] = {
        {"[ergoArchive]\n\nStudyID=12\nStudyID=13\n \n", {"StudyID=12", "StudyID=13"}},
        {"", {}},
        {"[other]\nStudyID=1\n", {}},
        {"[ERGOARCHIVE]\r\n StudyID=4 \r\n[next]\nStudyID=9\n", {"StudyID=4"}},
        {"[ergoArchive]\nName=x\nStudyID=2\n", {"Name=x", "StudyID=2"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StudyArchive::sectionLines(c.comment), c.lines) << c.comment;

    // studyIdOf trims spaces and keeps a sign. Text, an empty value, exponent notation and a value
    // past int's range all give 0.
    const std::pair<const char*, int> ids[] = {{"StudyID=12", 12}, {"StudyID= 7 ", 7},  {"StudyID=x", 0},
                                               {"StudyID=", 0},    {"StudyID=1e3", 0},  {"StudyID=99999999999", 0},
                                               {"StudyID=-3", -3}};
    for (const auto& [line, id] : ids)
        EXPECT_EQ(StudyArchive::studyIdOf(line), id) << line;
}

} // namespace
