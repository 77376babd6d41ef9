// A file taken from a folder is one of the folder's regular files at the
// moment it is opened, whatever another process does to its name meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <cstdio>
#include <unistd.h>

#include "../support/ScratchEnvironment.h"
#include "platform/RegularFile.h"

namespace {

namespace fs = std::filesystem;

// Puts a new symbolic link (or, with an empty target, a hard link of
// hardSource) under name in one rename, so that the name always exists.
void replaceWithLink(const fs::path& name, const std::string& target, const fs::path& hardSource = {})
{
    const std::string spare = name.string() + ".spare";
    ::unlink(spare.c_str());
    const int made = target.empty() ? ::link(hardSource.c_str(), spare.c_str()) : ::symlink(target.c_str(), spare.c_str());
    if (made == 0)
        std::rename(spare.c_str(), name.c_str());
}

// A name turned over and over between a file of the folder and a link to a
// file outside it, while it is read many times: every read gives the
// inside file, or nothing, never the outside one.
TEST(RegularFile, ANameFlippedToAnOutsideFileNeverReadsIt)
{
    ScratchEnvironment env;
    const fs::path folder = env.root() / "folder", outside = env.root() / "outside.txt";
    fs::create_directories(folder / "sub");
    ScratchEnvironment::writeFile(outside, "OUTSIDE");
    ScratchEnvironment::writeFile(folder / "inside.txt", "INSIDE");
    ScratchEnvironment::writeFile(folder / "sub" / "deep.txt", "INSIDE");
    struct Case {
        const char* what;
        std::string insideTarget; // a link's target, or empty for the folder's own file
    };
    const Case cases[] = {
        {"a link flipped between an outside and an inside file", "inside.txt"},
        {"a link flipped between an outside file and one of a subfolder", "sub/deep.txt"},
        {"a regular file flipped with a link out", ""},
    };
    for (const Case& c : cases) {
        const fs::path name = folder / "flipped.txt";
        std::atomic<bool> stop{false};
        std::thread flipper([&] {
            while (!stop) {
                replaceWithLink(name, c.insideTarget, folder / "inside.txt");
                replaceWithLink(name, outside.string());
            }
        });
        int insideReads = 0, outsideReads = 0;
        for (int i = 0; i < 20000; ++i) {
            const std::optional<std::string> head = readRegularFileHead(name.string(), folder.string(), 64);
            if (head && *head == "INSIDE")
                ++insideReads;
            else if (head)
                ++outsideReads;
        }
        stop = true;
        flipper.join();
        EXPECT_EQ(outsideReads, 0) << c.what;
        EXPECT_GT(insideReads, 0) << c.what;
    }
}

} // namespace
