#pragma once
#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Another process of the database folder stopped (SIGSTOP) while it holds
// an exclusive flock on "LOCK", which keeps every change of the folder out
// (the write lock is the flock on the folder itself, LOCK taken after it):
// what a writer looks like to the others when the operating system, a
// debugger or a frozen desktop stops it in the middle of a change. resume() lets it go
// on; it then lets the lock go and ends.
class PausedWriter {
public:
    explicit PausedWriter(const std::string& folder)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            const int fd = ::open((folder + "/LOCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            (void)!::write(ready[1], "h", 1);
            ::raise(SIGSTOP);
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 0;
        holding = ::read(ready[0], &held, 1) == 1;
        ::close(ready[0]);
        int status = 0;
        holding = holding && ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    }
    ~PausedWriter()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    PausedWriter(const PausedWriter&) = delete;
    PausedWriter& operator=(const PausedWriter&) = delete;

    // The writer holds the lock and is stopped.
    bool isHolding() const { return holding; }
    // Lets the writer go on; it ends, and the lock is free once this returns.
    void resume()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGCONT);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
        holding = false;
    }

private:
    pid_t pid = -1;
    bool holding = false;
};
