#pragma once
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// A child process: runs work on a database of its own and answers a line
// of text through a pipe, then waits for the word to go on (when asked to).
class Child {
public:
    Child(const std::function<std::string()>& work, bool waitToEnd = false) : waits(waitToEnd)
    {
        int out[2], in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            ::close(in[1]);
            std::string answer;
            char go = 0;
            // Never told to go: nothing ran, and the child ends as asked.
            if (const ssize_t told = ::read(in[0], &go, 1); told != 1)
                ::_exit(told == 0 ? 0 : 1);
            try {
                answer = work();
            } catch (const std::exception& e) {
                answer = std::string("error: ") + e.what();
            }
            answer += "\n";
            if (::write(out[1], answer.data(), answer.size()) < 0)
                ::_exit(1);
            if (waitToEnd && ::read(in[0], &go, 1) < 0)
                ::_exit(1);
            ::_exit(0);
        }
        ::close(out[1]);
        ::close(in[0]);
        fromChild = out[0];
        toChild = in[1];
    }
    ~Child()
    {
        end();
        ::close(fromChild);
    }
    void start() const { (void)!::write(toChild, "g", 1); }
    std::string answer()
    {
        std::string text;
        char c = 0;
        while (::read(fromChild, &c, 1) == 1 && c != '\n')
            text += c;
        return text;
    }
    // Kills the child (SIGKILL) and waits for it: the locks it held are gone.
    // Anything but this kill, or an end of its own after its answer, fails
    // the test.
    void kill()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        const int status = reaped();
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || endedWell(status)) << how(status);
        ::close(toChild);
        pid = -1;
    }
    // Lets a waiting child end, and waits for it; a child that did not end
    // well fails the test.
    void end()
    {
        if (pid <= 0)
            return;
        if (waits)
            (void)!::write(toChild, "e", 1);
        ::close(toChild);
        const int status = reaped();
        EXPECT_TRUE(endedWell(status)) << how(status);
        pid = -1;
    }

private:
    int reaped() const
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
    static bool endedWell(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    static std::string how(int status)
    {
        return WIFSIGNALED(status) ? "the child died of signal " + std::to_string(WTERMSIG(status))
                                   : "the child exited with " + std::to_string(WEXITSTATUS(status));
    }

    const bool waits;
    pid_t pid = -1;
    int fromChild = -1;
    int toChild = -1;
};
