#pragma once
#include <string>

// One text of the program's own version block: "ProductVersion" or
// "FileVersion" (compiled in from the project's version). A name the block
// does not have leaves `out` as it was.
void getVersionString(const std::string& name, std::string& out);

// Folders of the system that the program asks for by kind.
enum class SpecialFolder {
    CommonAppData,  // the data folder shared by the program's files
};

// The folder's path with a trailing separator, or "" when it cannot be had.
std::string getSpecialFolderPath(SpecialFolder folder);
