#include <gtest/gtest.h>

#include <string>

#include "platform/Sha256.h"

// A digest given its bytes piece by piece is the digest of the whole, at
// every split across the 64-byte blocks, for the standard's test messages.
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
    }
}
