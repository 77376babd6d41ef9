#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/TextError.h"

// A node of a phrase library as its file holds it: a group at the top level,
// a phrase (with its rich text) below one. Its identity tells it from every
// other node of the library, whatever its label or place: the file keeps it.
struct PhraseNode {
    std::string id;
    std::string label;
    int imageIndex = 0;
    std::optional<std::string> phrase;
    std::vector<PhraseNode> children;
    // The holder's object for the node (null: none).
    const void* tag = nullptr;
};

// The same identities, labels, texts and order, whatever the tags.
bool samePhrases(const std::vector<PhraseNode>& a, const std::vector<PhraseNode>& b);

// A phrase library kept in a file of the folder that other processes change
// too: this process's changes since the base (the library as it last read
// or wrote the file) are laid over what the file holds now, so that a save
// never writes back another process's work from a stale copy.
//
// A node is the node of the same identity in the base, in this process's
// tree and in the file: two phrases of one label are two nodes, and a
// rename is no deletion. A node moved to another parent is a new node there.
// Within each list of children: a node added here is added after the node
// it follows here (before the one it precedes when it follows none, last
// when it has neither); a node moved here goes there too; a node changed here
// (label, image, text) takes this process's values, the later save winning
// over another's change of the same node; a node removed here is removed;
// every other node stays as the file has it, additions of other processes
// included, and a node another process removed stays removed.
//
// Where a change cannot be laid over without losing what the file holds,
// the merge is refused (Refused): a node changed here (or given children)
// that another process removed, and a node removed here that
// another process changed (or gave children) since the base.
class SharedPhrases {
public:
    class Refused : public TextError {
    public:
        enum Kind { removedElsewhere, changedElsewhere };
        Refused(Kind kind, std::string label)
            : TextError("phrase library change refused: " + label), kind(kind), label(std::move(label))
        {
        }
        Kind kind;
        // The node's label, as the file holds it.
        std::string label;
    };

    // A new identity, unlike any other.
    static std::string newIdentity();

    // Gives every node of a library read from a file an identity of its own:
    // a node that has none (a file of an older build), or whose identity an
    // earlier node of the file holds already, gets one derived from its
    // parent's identity, its label and its text, so that every program
    // reading the same file gives it the same. Derived from what it holds,
    // not from its place: after an older build rewrote the file without
    // identities, one phrase of a label gone, the others still are the
    // phrases this process read.
    static void identify(std::vector<PhraseNode>& nodes);

    // The file's current library with this process's changes (mine) laid
    // over it; the nodes taken from mine keep their tags. Throws Refused.
    static std::vector<PhraseNode> merged(const std::vector<PhraseNode>& base, const std::vector<PhraseNode>& mine,
                                          const std::vector<PhraseNode>& current);
};
