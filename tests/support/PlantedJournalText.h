#pragma once
// A text planted under the name of a folder's journal that holds entry
// starts nested one inside another: each claims a name running to where
// the nest ends. Read as a damaged journal, it must cost time linear in its
// size.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/Sha256.h"

namespace plantedJournals {

// The opening of an entry of the form written now: kind, place 0 of 1, and
// the length of the name that follows.
std::string entryStart(std::size_t nameSize)
{
    return "F 0 1 " + std::to_string(nameSize) + ":";
}

// What follows a name to end an entry of the program's form: the
// temporary of the file named "x", no backup, its new content's size and
// digest, and an entry digest that proves nothing.
std::string entryRest()
{
    return " 9:x.tmp-1-1 0: 0 5 64:" + sha256Hex("hello") + " " + sha256Hex("no entry of this text") + "\n";
}

// A name holding entry starts nested one inside another, built from the
// inside out: "x", then, while grow(the size of the name so far) holds, the
// entry start of the name so far before it. Every start it holds claims a
// name that ends where it ends.
template <typename Grow>
std::string nestedName(Grow grow)
{
    std::vector<std::string> starts;
    std::size_t size = 1;
    while (grow(size)) {
        starts.push_back(entryStart(size));
        size += starts.back().size();
    }
    std::string name;
    name.reserve(size);
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
        name += *it;
    return name + "x";
}

enum class Nesting {
    // One nest over the whole text: the outer names run to hundreds of
    // kilobytes, past any field the program writes.
    whole,
    // Nests whose outermost names stay within 4 000 bytes, one after the
    // other: every start's fields are as short as the program's own, and
    // each names a file and a temporary before its entry digest.
    shortNames,
};

// The planted text of at least size bytes: the first line of a journal,
// then entries nested as asked, and no end mark.
std::string plantedJournal(Nesting nesting, std::size_t size)
{
    const std::string firstLine = "change journal 3\n", rest = entryRest();
    if (nesting == Nesting::whole) {
        // Grown until the whole text reaches size.
        const std::string name = nestedName([&](std::size_t sizeSoFar) {
            return firstLine.size() + entryStart(sizeSoFar).size() + sizeSoFar + rest.size() < size;
        });
        return firstLine + entryStart(name.size()) + name + rest;
    }
    // Grown while the next name stays within 4 000 bytes.
    const std::string name =
        nestedName([](std::size_t sizeSoFar) { return sizeSoFar + entryStart(sizeSoFar).size() <= 4000; });
    const std::string nest = entryStart(name.size()) + name + rest;
    std::string text = firstLine;
    while (text.size() < size)
        text += nest;
    return text;
}

} // namespace plantedJournals
