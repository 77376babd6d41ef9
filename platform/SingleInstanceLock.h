#pragma once
#include <string>

// One running copy per user session: an exclusive flock on a file named after
// the lock's name in $XDG_RUNTIME_DIR (else the user's cache folder). The
// system releases it when the process ends, however it ends.
class SingleInstanceLock {
public:
    enum class Result {
        Acquired,      // this process is the only one
        AlreadyHeld,   // another process holds the lock
        Unavailable,   // the lock file could not be made (the caller goes on)
    };

    explicit SingleInstanceLock(std::string name);
    // Keeps the lock until the process ends unless release() is called.
    ~SingleInstanceLock() = default;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    Result acquire();
    // Lets the lock go (for tests; the program holds it until it ends).
    void release();

    // The lock file's path for a name.
    static std::string lockPath(const std::string& name);

private:
    std::string name_;
    int fd_ = -1;
};
