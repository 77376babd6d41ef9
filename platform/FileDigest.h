#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// Whether the regular file of that name in the folder (never a link
// followed) holds size bytes whose SHA-256 is hex: read a chunk at a time,
// so a file of any size is looked at in little memory.
bool holdsDigest(int folder, const std::string& name, std::uint64_t size, const std::string& hex);

// The size and SHA-256 (hex) of the regular file of that name in the folder
// (never a link followed), read a chunk at a time; nothing when it cannot be
// read whole.
std::optional<std::pair<std::uint64_t, std::string>> digestOfFile(int folder, const std::string& name);
