#pragma once
// The texts of journals as earlier builds wrote them, which the program
// still reads and settles.
#include <string>
#include <vector>

#include "platform/ChangeJournal.h"
#include "platform/Sha256.h"

// Form 1: entries written once, without digests of their own.
inline std::string journalOfTheLandedBuild(const std::vector<ChangeJournal::File>& files)
{
    const auto field = [](const std::string& bytes) { return std::to_string(bytes.size()) + ":" + bytes + " "; };
    std::string body = "change journal 1\n";
    for (const ChangeJournal::File& file : files)
        body += "F " + field(file.name) + field(file.temporary) + field(file.backup) + (file.existed ? "1 " : "0 ") +
                std::to_string(file.size) + " " + field(file.digest) + "\n";
    return body + "E " + sha256Hex(body) + "\n";
}

// Form 2: each entry with its place, their count and its own digest, all
// written twice, the second time from a 4 096-byte boundary; a patch names
// no kept bytes.
inline std::string journalOfTheBuildBefore(const std::vector<ChangeJournal::File>& files,
                                           const std::vector<ChangeJournal::Patch>& patches = {})
{
    const auto field = [](const std::string& bytes) { return std::to_string(bytes.size()) + ":" + bytes + " "; };
    const std::size_t count = files.size() + patches.size();
    std::string entries;
    std::size_t place = 0;
    const auto entry = [&](std::string fields) {
        std::string line = fields.substr(0, 2) + std::to_string(place++) + " " + std::to_string(count) + " " +
                           fields.substr(2);
        entries += line + sha256Hex(line) + "\n";
    };
    for (const ChangeJournal::File& file : files)
        entry("F " + field(file.name) + field(file.temporary) + field(file.backup) + (file.existed ? "1 " : "0 ") +
              std::to_string(file.size) + " " + field(file.digest));
    for (const ChangeJournal::Patch& patch : patches)
        entry("P " + field(patch.name) + std::to_string(patch.offset) + " " + field(patch.before) +
              std::to_string(patch.size) + " " + field(patch.digest));
    std::string body = "change journal 2\n" + entries;
    body.append((4096 - body.size() % 4096) % 4096, '\n');
    body += entries;
    return body + "E " + sha256Hex(body) + "\n";
}
