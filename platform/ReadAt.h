#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Up to size bytes of the open file from offset, fewer where the file ends
// before; nothing, errno set, when a read fails.
std::optional<std::string> readAt(int fd, std::uint64_t offset, std::size_t size);
