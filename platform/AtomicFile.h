#pragma once
#include <string>
#include <string_view>

// Replaces the file at path with content as a whole: the content goes to a new
// temporary file in the same folder, is flushed to disk and is then renamed
// over the old file, so a crash or a full disk leaves either the old file or
// the new one, never an empty or half-written file. An existing file keeps
// its permissions. Throws TextError naming the file when anything fails; the
// old file is then untouched and no temporary file is left behind.
void writeFileAtomically(const std::string& path, std::string_view content);
