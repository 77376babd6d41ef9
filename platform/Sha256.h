#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

// The SHA-256 digest of bytes given piece by piece: a file's digest without
// the file whole in memory. The system's crypto library (libcrypto) computes
// it, with the processor's SHA instructions where it has them.
class Sha256 {
public:
    // Throws TextError when the crypto library cannot start a digest.
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void add(std::string_view bytes);
    // The digest of all the bytes added, as sha256Hex gives it; the digest
    // is then spent.
    std::string hex();
    std::uint64_t size() const { return length; }

private:
    struct Release {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Release> context;
    std::uint64_t length = 0;
};

// The SHA-256 digest of the bytes, as 64 lower-case hexadecimal digits: what
// tells, without keeping a copy, whether a file holds the content written.
std::string sha256Hex(std::string_view bytes);
