#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>

#include "platform/ChangeJournal.h"
#include "platform/Descriptor.h"
#include "platform/Sha256.h"

namespace fs = std::filesystem;

// A digest given its bytes piece by piece is the digest of the whole, at
// every split across the 64-byte blocks and in pieces of uneven sizes, for
// the standard's test messages.
TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole)
{
    const struct {
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256Hex(c.bytes), c.digest);
        for (const std::size_t piece : {1, 7, 63, 64, 65, 4096}) {
            SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes in pieces of " + std::to_string(piece));
            if (c.bytes.size() > 100000 && piece < 63)
                continue;
            Sha256 digest;
            for (std::size_t at = 0; at < c.bytes.size(); at += piece)
                digest.add(std::string_view(c.bytes).substr(at, piece));
            EXPECT_EQ(digest.size(), c.bytes.size());
            EXPECT_EQ(digest.hex(), c.digest);
        }
        // Pieces of uneven sizes, one of them empty.
        SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes in uneven pieces");
        Sha256 digest;
        std::size_t at = 0;
        for (std::size_t piece = 0; at < c.bytes.size(); piece = piece * 3 + 1) {
            digest.add(std::string_view(c.bytes).substr(at, piece));
            at += piece;
        }
        EXPECT_EQ(digest.size(), c.bytes.size());
        EXPECT_EQ(digest.hex(), c.digest);
    }
}

// The one file that keeps digests, a change's journal, as the build that
// digested by hand wrote it for a change cut after it had swapped the table
// in: its end mark still checks, and its file's digest still tells the new
// table, which the folder's next settling puts back to the old one.
TEST(Sha256Test, AJournalWrittenBeforeIsStillSettled)
{
    const std::string written =
        "change journal 1\n"
        "F 7:STUDIES 18:STUDIES.tmp-4242-0 18:STUDIES.tmp-4242-1 1 10 "
        "64:0e3c69883b559845b3581d4f6046b4906c1207952c58588ebf8d13108ea85a66 \n"
        "E 28caaee4d71b5ef98c760b4244b2ec6bc94a2735e2044f54a00b36ed37d0b4ed\n";
    const std::optional<ChangeJournal> journal = ChangeJournal::parse(written);
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->files.size(), 1u);
    EXPECT_EQ(journal->files[0].digest, sha256Hex("new table\n"));

    const fs::path dir = fs::path(ECG_BINARY_DIR) / "test-sha256-journal";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "STUDIES", std::ios::binary) << "new table\n";
    std::ofstream(dir / "STUDIES.tmp-4242-0", std::ios::binary) << "old table\n";
    std::ofstream(dir / ChangeJournal::fileName, std::ios::binary) << written;
    const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(settleCutChange(folder.fd, dir.string()), CutChange::settled);
    std::stringstream table;
    table << std::ifstream(dir / "STUDIES", std::ios::binary).rdbuf();
    EXPECT_EQ(table.str(), "old table\n");
    EXPECT_FALSE(fs::exists(dir / ChangeJournal::fileName));
    EXPECT_FALSE(fs::exists(dir / "STUDIES.tmp-4242-0"));
}
