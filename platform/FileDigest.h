#pragma once
#include <cstdint>
#include <string>

// Whether the regular file of that name in the folder (never a link
// followed) holds size bytes whose SHA-256 is hex: read a chunk at a time,
// so a file of any size is looked at in little memory.
bool holdsDigest(int folder, const std::string& name, std::uint64_t size, const std::string& hex);
