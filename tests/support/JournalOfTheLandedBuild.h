#pragma once
// The text of a journal as the landed build wrote it (form 1: entries
// written once, without digests of their own), which the program still
// reads and settles.
#include <string>
#include <vector>

#include "platform/ChangeJournal.h"
#include "platform/Sha256.h"

inline std::string journalOfTheLandedBuild(const std::vector<ChangeJournal::File>& files)
{
    const auto field = [](const std::string& bytes) { return std::to_string(bytes.size()) + ":" + bytes + " "; };
    std::string body = "change journal 1\n";
    for (const ChangeJournal::File& file : files)
        body += "F " + field(file.name) + field(file.temporary) + field(file.backup) + (file.existed ? "1 " : "0 ") +
                std::to_string(file.size) + " " + field(file.digest) + "\n";
    return body + "E " + sha256Hex(body) + "\n";
}
