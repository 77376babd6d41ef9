#pragma once
#include <cstdint>
#include <string>

#include "platform/StorageError.h"

// A file larger than the most a file of its kind may hold: no file the
// program writes comes near it, so it is refused before its content is
// read, and a damaged or hostile file costs neither the memory nor the
// minutes that reading it would. The user reads that the file is too large.
class FileTooLarge : public StorageError {
public:
    FileTooLarge(const std::string& path, std::uint64_t maxBytes);
};

// The whole content of the open file fd, named path in messages, when it
// holds at most maxBytes. Its size is looked at on the descriptor before
// anything is read, and the read stops one byte past maxBytes, so a file
// that grows meanwhile is refused as well: memory never grows past maxBytes.
// Throws FileTooLarge when it is larger, and StorageError "error reading
// file" with the system's cause when it cannot be read.
std::string readBounded(int fd, const std::string& path, std::uint64_t maxBytes);
