#include "app/SharedPhrases.h"

#include <QUuid>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

namespace {

bool sameOwnValues(const PhraseNode& a, const PhraseNode& b)
{
    return a.id == b.id && a.label == b.label && a.imageIndex == b.imageIndex && a.phrase == b.phrase;
}

bool sameNode(const PhraseNode& a, const PhraseNode& b)
{
    return sameOwnValues(a, b) && samePhrases(a.children, b.children);
}

// The positions, in order, of a longest run of values that rise: the nodes
// kept in their order; the others were moved.
std::set<std::size_t> longestRisingRun(const std::vector<int>& values)
{
    std::vector<std::size_t> tails;  // position ending the best run of each length
    std::vector<std::ptrdiff_t> before(values.size(), -1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                         [&](std::size_t t, int v) { return values[t] < v; });
        if (at != tails.begin())
            before[i] = static_cast<std::ptrdiff_t>(*(at - 1));
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::set<std::size_t> run;
    for (std::ptrdiff_t i = tails.empty() ? -1 : static_cast<std::ptrdiff_t>(tails.back()); i >= 0; i = before[i])
        run.insert(static_cast<std::size_t>(i));
    return run;
}

std::vector<PhraseNode> mergeLevel(const std::vector<PhraseNode>& base, const std::vector<PhraseNode>& mine,
                                   const std::vector<PhraseNode>& current);

// The node of the base as this process and the file hold it now.
PhraseNode combine(const PhraseNode& base, const PhraseNode& mine, const PhraseNode& current)
{
    PhraseNode node = sameOwnValues(mine, base) ? current : mine;
    node.children = mergeLevel(base.children, mine.children, current.children);
    node.tag = mine.tag;
    return node;
}

std::vector<PhraseNode> mergeLevel(const std::vector<PhraseNode>& base, const std::vector<PhraseNode>& mine,
                                   const std::vector<PhraseNode>& current)
{
    // Where this process and the file hold each node of the base (-1:
    // nowhere), and which node of the base each node of mine is (-1: made
    // here).
    std::map<std::string, int> baseById;
    for (std::size_t b = 0; b < base.size(); ++b)
        baseById.emplace(base[b].id, static_cast<int>(b));
    const auto inBase = [&](const PhraseNode& node) {
        const auto found = baseById.find(node.id);
        return found == baseById.end() ? -1 : found->second;
    };
    std::vector<int> mineOf(base.size(), -1);
    std::vector<int> originOf(mine.size(), -1);
    for (std::size_t m = 0; m < mine.size(); ++m) {
        const int b = inBase(mine[m]);
        if (b >= 0 && mineOf[b] < 0) {
            mineOf[b] = static_cast<int>(m);
            originOf[m] = b;
        }
    }
    std::vector<int> currentOf(base.size(), -1);

    struct Entry {
        PhraseNode node;
        int fromMine;
    };
    std::vector<Entry> result;
    for (std::size_t c = 0; c < current.size(); ++c) {
        const int b = inBase(current[c]);
        if (b >= 0)
            currentOf[b] = static_cast<int>(c);
        if (b >= 0 && mineOf[b] < 0) {
            // Removed here: only as the base held it, or something of
            // another process's would go with it.
            if (!sameNode(current[c], base[b]))
                throw SharedPhrases::Refused(SharedPhrases::Refused::changedElsewhere, current[c].label);
            continue;
        }
        if (b >= 0)
            result.push_back({combine(base[b], mine[mineOf[b]], current[c]), mineOf[b]});
        else
            result.push_back({current[c], -1});
    }
    // Nodes of mine that the file no longer holds: gone with the other's
    // removal, unless this process changed them.
    std::vector<int> kept;      // nodes of mine still in the file, in mine's order
    std::vector<int> keptBase;  // their places in the base
    for (std::size_t m = 0; m < mine.size(); ++m) {
        const int b = originOf[m];
        if (b < 0)
            continue;
        if (currentOf[b] < 0) {
            if (!sameNode(mine[m], base[b]))
                throw SharedPhrases::Refused(SharedPhrases::Refused::removedElsewhere, base[b].label);
            continue;
        }
        kept.push_back(static_cast<int>(m));
        keptBase.push_back(b);
    }

    // Nodes whose order here is not the base's were moved here: they go
    // where this process put them, as added nodes do.
    std::set<int> moved;
    {
        const std::set<std::size_t> inOrder = longestRisingRun(keptBase);
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (inOrder.count(i) == 0)
                moved.insert(kept[i]);
    }
    std::map<int, PhraseNode> placedHere;
    for (auto it = result.begin(); it != result.end();) {
        if (moved.count(it->fromMine) != 0) {
            placedHere.emplace(it->fromMine, std::move(it->node));
            it = result.erase(it);
        } else {
            ++it;
        }
    }
    const auto placeOf = [&](int here) {
        return std::find_if(result.begin(), result.end(), [&](const Entry& e) { return e.fromMine == here; });
    };
    // Where the next node placed here goes: after the last node of mine
    // that stays where it is; before the first such node, or last, while
    // none came before.
    std::size_t next = 0;
    bool anchored = false;
    for (std::size_t m = 0; m < mine.size(); ++m) {
        const int here = static_cast<int>(m);
        const bool added = originOf[m] < 0;
        if (!added && moved.count(here) == 0) {
            if (const auto at = placeOf(here); at != result.end()) {
                next = static_cast<std::size_t>(at - result.begin()) + 1;
                anchored = true;
            }
            continue;
        }
        if (!anchored) {
            next = result.size();
            for (std::size_t later = m + 1; later < mine.size(); ++later) {
                const int there = static_cast<int>(later);
                if (originOf[later] < 0 || moved.count(there) != 0)
                    continue;
                if (const auto at = placeOf(there); at != result.end()) {
                    next = static_cast<std::size_t>(at - result.begin());
                    break;
                }
            }
            anchored = true;
        }
        PhraseNode node;
        if (added) {
            node = mine[m];
        } else if (auto p = placedHere.find(here); p != placedHere.end()) {
            node = std::move(p->second);
        } else {
            continue;  // gone from the file
        }
        result.insert(result.begin() + static_cast<std::ptrdiff_t>(next++), Entry{std::move(node), here});
    }

    std::vector<PhraseNode> nodes;
    nodes.reserve(result.size());
    for (Entry& e : result)
        nodes.push_back(std::move(e.node));
    return nodes;
}

}  // namespace

bool samePhrases(const std::vector<PhraseNode>& a, const std::vector<PhraseNode>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameNode);
}

std::string SharedPhrases::newIdentity() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

void SharedPhrases::identify(std::vector<PhraseNode>& nodes)
{
    // The identities the file gives, each to the first node holding it.
    std::unordered_set<std::string> taken;
    std::unordered_set<const PhraseNode*> unnamed;
    const std::function<void(std::vector<PhraseNode>&)> collect = [&](std::vector<PhraseNode>& list) {
        for (PhraseNode& node : list) {
            if (node.id.empty() || !taken.insert(node.id).second)
                unnamed.insert(&node);
            collect(node.children);
        }
    };
    collect(nodes);
    // Derived in the file's order, the parent's before its children's; a
    // node like an earlier one (same parent, label and text) takes the next
    // free count.
    static const QUuid space = QUuid::fromString(QStringLiteral("{5d1c6a3e-2f47-4b8e-9a61-0c8e4f7b2d95}"));
    const std::function<void(std::vector<PhraseNode>&, const std::string&)> derive =
        [&](std::vector<PhraseNode>& list, const std::string& parent) {
            for (PhraseNode& node : list) {
                if (unnamed.count(&node) != 0) {
                    const std::string name = parent + '\n' + node.label + '\n' + (node.phrase ? "p" + *node.phrase : "g");
                    for (int count = 0;; ++count) {
                        const std::string id =
                            QUuid::createUuidV5(space, QByteArray::fromStdString(name + '\n' + std::to_string(count)))
                                .toString(QUuid::WithoutBraces)
                                .toStdString();
                        if (taken.insert(id).second) {
                            node.id = id;
                            break;
                        }
                    }
                }
                derive(node.children, node.id);
            }
        };
    derive(nodes, std::string());
}

std::vector<PhraseNode> SharedPhrases::merged(const std::vector<PhraseNode>& base, const std::vector<PhraseNode>& mine,
                                              const std::vector<PhraseNode>& current)
{
    return mergeLevel(base, mine, current);
}
