#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/TextError.h"

// A node of a phrase library as its file holds it: a group at the top level,
// a phrase (with its rich text) below one.
struct PhraseNode {
    std::string label;
    int imageIndex = 0;
    std::optional<std::string> phrase;
    std::vector<PhraseNode> children;
    // In this process's tree: the index, among its parent's children in the
    // base, of the node it was when the base was read (-1: made here since).
    // In a merge's result: its index among its parent's children in the
    // file (-1: made here). The holder's object for the node (null: none).
    int origin = -1;
    const void* tag = nullptr;
};

// The same labels, texts and order, whatever the origins and tags.
bool samePhrases(const std::vector<PhraseNode>& a, const std::vector<PhraseNode>& b);

// A phrase library kept in a file of the folder that other processes change
// too: this process's changes since the base (the library as it last read
// or wrote the file) are laid over what the file holds now, so that a save
// never writes back another process's work from a stale copy.
//
// A node of the file is the node of the base with the same label (the n-th
// of a label matching the n-th); a node of this process's tree is the node
// of the base it came from (its origin), so a rename here is no deletion.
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
// that another process removed (or renamed), and a node removed here that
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

    // The nodes, each with its index as its origin: the tree's nodes once
    // these are the base.
    static std::vector<PhraseNode> numbered(std::vector<PhraseNode> nodes);

    // The file's current library with this process's changes (mine) laid
    // over it; the nodes taken from mine keep their tags. Throws Refused.
    static std::vector<PhraseNode> merged(const std::vector<PhraseNode>& base, const std::vector<PhraseNode>& mine,
                                          const std::vector<PhraseNode>& current);
};
