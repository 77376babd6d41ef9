/*
 * Implements Sha256 over an OpenSSL EVP digest context owned by a unique_ptr whose Release deleter
 * frees it. The constructor starts the digest, add feeds bytes and counts them in length, and hex
 * finalises and renders the result. Any libcrypto failure throws TextError through failed.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>

#include "platform/TextError.h"

namespace {

[[noreturn]] void failed(const char* step)
{
    throw TextError(std::string("SHA-256: the crypto library could not ") + step);
}

} // namespace

void Sha256::Release::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context(EVP_MD_CTX_new())
{
    // A null context from allocation and a failed init both throw, so a constructed object always
    // holds a started digest.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        failed("start a digest");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::add(std::string_view bytes)
{
    if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1)
        failed("digest the bytes");
    length += bytes.size();
}

std::string Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1)
        failed("end the digest");
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    // Each byte gives two lower-case digits, high nibble first, so SHA-256's 32 bytes give 64
    // characters.
    for (unsigned int i = 0; i < size; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xf];
    }
    return text;
}

std::string sha256Hex(std::string_view bytes)
{
    Sha256 digest;
    digest.add(bytes);
    return digest.hex();
}
