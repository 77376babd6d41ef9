#pragma once
#include <cstdint>
#include <string>

#include "platform/FolderFile.h"

// What the program writes, its readers take: the text that is to replace a
// file of replaced bytes, passed back whole unless it would grow the file
// past limit, or make it more than its readers take (FileLimits::readable
// of limit); then refused before anything is written, with message in the
// program's language: a %s for what is named and one for the limit in MiB.
// A file that does not grow is refused only past what its readers take, so
// one over its limit is still trimmed by its edits.
std::string sizeCheckedText(std::string text, std::uint64_t limit, std::uint64_t replaced, const char* message,
                            const std::string& named);

// The bytes a write of the file replaces: none when it holds no regular
// file.
std::uint64_t storedSize(const FolderFile& file);
