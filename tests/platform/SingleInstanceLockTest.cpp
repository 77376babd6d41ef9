/*
 * Checks that a SingleInstanceLock name has one holder at a time, across processes and within one
 * process, and that lockPath picks its folder from the environment. Each test runs in a
 * ScratchEnvironment, so the variables it sets stay inside that test.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/SingleInstanceLock.h"
#include "support/ScratchEnvironment.h"

namespace {

using Result = SingleInstanceLock::Result;

TEST(SingleInstanceLock, OneHolderPerNameAndTheSystemReleasesItWhenTheHolderDies)
{
    ScratchEnvironment env;
    env.set("XDG_RUNTIME_DIR", env.root() / "run");
    std::filesystem::create_directories(env.root() / "run");
    EXPECT_EQ(SingleInstanceLock::lockPath("Ostelmar.HeltrixECG.Instance"),
              (env.root() / "run" / "Ostelmar.HeltrixECG.Instance").string());

    // Another process takes the lock and is then killed outright.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child keeps the lock while it is blocked in pause(), and tells the parent through the
    // pipe whether acquire() succeeded.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstanceLock held("Ostelmar.HeltrixECG.Instance");
        const char answer = held.acquire() == Result::Acquired ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    // Blocking on this read ensures the child holds the lock before the parent tries the same
    // name.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');

    SingleInstanceLock second("Ostelmar.HeltrixECG.Instance");
    EXPECT_EQ(second.acquire(), Result::AlreadyHeld);
    SingleInstanceLock other("Another.Name");
    EXPECT_EQ(other.acquire(), Result::Acquired);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL runs no destructor in the child, so this second acquire() on the object refused
    // before succeeds only because the system freed the lock.
    EXPECT_EQ(second.acquire(), Result::Acquired);
    // In the same process a second lock object is refused too.
    SingleInstanceLock third("Ostelmar.HeltrixECG.Instance");
    EXPECT_EQ(third.acquire(), Result::AlreadyHeld);
    second.release();
    EXPECT_EQ(third.acquire(), Result::Acquired);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(SingleInstanceLock, FallsBackToTheCacheFolderWithoutARuntimeFolder)
{
    ScratchEnvironment env;
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    env.set("XDG_CACHE_HOME", env.root() / "cache");
    EXPECT_EQ(SingleInstanceLock::lockPath("X"), (env.root() / "cache" / "X").string());
    SingleInstanceLock lock("X");
    EXPECT_EQ(lock.acquire(), Result::Acquired);
    EXPECT_TRUE(std::filesystem::exists(env.root() / "cache" / "X"));
    env.set("XDG_CACHE_HOME", std::nullopt);
    // With neither variable set, the path falls to .cache under the home folder, which the scratch
    // environment puts under its root.
    EXPECT_EQ(SingleInstanceLock::lockPath("X"), (env.root() / "home" / ".cache" / "X").string());
}

} // namespace
