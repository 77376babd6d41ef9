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

// Removes from the folder the temporary files that writeFileAtomically left
// behind when its process was killed ("<name>.tmp-<pid>-<n>"): those of a
// process that no longer runs, and any older than a day (no write takes so
// long, so the pid is another process's by now). Temporaries of running
// processes, this one included, and every other file are left alone.
// Answers how many were removed; a folder that cannot be read removes none.
int removeStaleTemporaries(const std::string& folder);
