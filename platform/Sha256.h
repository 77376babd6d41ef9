#pragma once
#include <string>
#include <string_view>

// The SHA-256 digest of the bytes, as 64 lower-case hexadecimal digits: what
// tells, without keeping a copy, whether a file holds the content written.
std::string sha256Hex(std::string_view bytes);
