#pragma once
#include <chrono>

#include "study/FolderLock.h"

// The folder lock's wait limit shortened for a test of what follows a wait
// given up, and put back however the test ends.
class ShortFolderWait {
public:
    explicit ShortFolderWait(std::chrono::milliseconds limit) { FolderLock::setWaitLimit(limit); }
    ~ShortFolderWait() { FolderLock::setWaitLimit(before); }
    ShortFolderWait(const ShortFolderWait&) = delete;
    ShortFolderWait& operator=(const ShortFolderWait&) = delete;

private:
    std::chrono::milliseconds before = FolderLock::waitLimit();
};
