#pragma once
#include <chrono>

#include "study/FolderLock.h"

// The folder lock's wait limit shortened for a scope, for a test of what
// follows a wait given up: the limit before is restored whatever happens,
// a failed assertion included, so no later test waits the short time.
class ShortWaitLimit {
public:
    explicit ShortWaitLimit(std::chrono::milliseconds limit) { FolderLock::setWaitLimit(limit); }
    ~ShortWaitLimit() { FolderLock::setWaitLimit(before); }
    ShortWaitLimit(const ShortWaitLimit&) = delete;
    ShortWaitLimit& operator=(const ShortWaitLimit&) = delete;

private:
    const std::chrono::milliseconds before = FolderLock::waitLimit();
};
