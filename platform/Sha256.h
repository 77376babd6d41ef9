#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The SHA-256 digest of bytes given piece by piece: a file's digest without
// the file whole in memory.
class Sha256 {
public:
    void add(std::string_view bytes);
    // The digest of all the bytes added, as sha256Hex gives it; the digest
    // is then spent.
    std::string hex();
    std::uint64_t size() const { return length; }

private:
    std::array<std::uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block[64] = {};
    std::size_t held = 0;
    std::uint64_t length = 0;
};

// The SHA-256 digest of the bytes, as 64 lower-case hexadecimal digits: what
// tells, without keeping a copy, whether a file holds the content written.
std::string sha256Hex(std::string_view bytes);
