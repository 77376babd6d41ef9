#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Files taken from a folder the operator chose (an import): only the
// folder's regular files. A FIFO, socket or device is never opened (opening
// a FIFO blocks until a writer comes), and a symbolic link is followed only
// to a regular file inside the folder.

// True when path is such a file of folder; otherwise why (when given) says
// what it is instead.
bool isRegularFileIn(const std::string& path, const std::string& folder, std::string* why = nullptr);

// The file opened for reading (a descriptor the caller closes), or -1 when
// it is no such file or cannot be opened; errorText (when given) says why.
int openRegularFileIn(const std::string& path, const std::string& folder, std::string* errorText = nullptr);

// The first count bytes of such a file (fewer when it is shorter); nothing
// when it is no such file or cannot be read.
std::optional<std::string> readRegularFileHead(const std::string& path, const std::string& folder,
                                               std::size_t count);

// Copies such a file to target, which must not exist yet; throws TextError
// naming both files and the cause when it cannot.
void copyRegularFileIn(const std::string& path, const std::string& folder, const std::string& target);
