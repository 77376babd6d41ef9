#pragma once
#include <ctime>
#include <optional>
#include <string>

// Times of a file as the file system keeps them.
class FileTimes {
public:
    // When the file was created: its birth time where the file system
    // records one, else the time it was last modified. Nothing when the file
    // cannot be examined. A symbolic link is examined itself, not followed.
    static std::optional<timespec> creationTime(const std::string& name);
};
