#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a hostile case in a child process under a memory and a time limit, so
// that a case that would take gigabytes or minutes fails the test instead of
// the machine. The body reports what it got as a text (an error message, a
// count); the parent checks it.
struct BoundedResult {
    bool finished = false;  // the body returned or threw a std::exception
    int signal = 0;         // the signal that ended the child, when one did
    std::string text;       // what the body reported, or "threw: <what>"
};

// memoryBytes is added to what the process already maps, so the limit is
// what the body itself may take.
inline BoundedResult runBounded(const std::function<std::string()>& body, long long memoryBytes = 256LL << 20,
                                int seconds = 10)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        long long mapped = 0;
        {
            std::ifstream statm("/proc/self/statm");
            statm >> mapped;
        }
        rlimit memory{};
        memory.rlim_cur = memory.rlim_max =
            static_cast<rlim_t>(mapped * ::sysconf(_SC_PAGESIZE) + memoryBytes);
        ::setrlimit(RLIMIT_AS, &memory);
        rlimit cpu{};
        cpu.rlim_cur = cpu.rlim_max = static_cast<rlim_t>(seconds);
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::alarm(static_cast<unsigned>(seconds));
        std::string text;
        int code = 0;
        try {
            text = body();
        } catch (const std::bad_alloc&) {
            text = "out of memory";
            code = 3;
        } catch (const std::exception& e) {
            text = std::string("threw: ") + e.what();
        }
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::write(pipeFds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(code);
    }
    ::close(pipeFds[1]);
    BoundedResult result;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

inline std::ostream& operator<<(std::ostream& out, const BoundedResult& r)
{
    return out << (r.finished ? "finished" : "did not finish") << " (signal " << r.signal << "): " << r.text;
}
