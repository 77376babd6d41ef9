#pragma once
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The flag that makes an entry its list's default (the letterhead the
// institution settings copy, the template last chosen), read and set
// through these. A list has one default, and choosing one clears the others.
template <typename Entry>
struct DefaultFlag {
    bool (*isDefault)(const Entry&) = nullptr;
    void (*setDefault)(Entry&, bool) = nullptr;
};

// A list kept in a file of the folder that other processes change too. The
// copy this process last read or wrote is kept as the base of its own
// changes, so that a save lays only those changes over what the file holds
// by then and never writes back another process's work from a stale copy.
//
// Entries are matched by key (a name, or the line itself); the n-th entry
// of one key matches the n-th of that key elsewhere, so repeated lines are
// told apart. An entry this process added, changed or removed since the
// base is added, changed or removed in the file's list, whatever another
// process did to it (the later save wins); every other entry stays as the
// file has it. An added entry goes after the entry it follows in this
// process's list.
//
// A list with a default flag keeps the flag out of the entries' changes:
// the default is one choice over the whole list, not a change of the
// entries whose flag it set or cleared. So an entry whose flag alone
// changed here is written as the file has it, and not at all when another
// process removed it. When this process chose a default since the base, its
// choice is laid over the file's list as a whole: the entries it flags are
// the defaults and every other entry is cleared, the ones another process
// added or flagged meanwhile included; a choice of entries that are gone
// from the file leaves the file's default as it is. Otherwise every flag
// is the file's, and an entry added here is not the default.
template <typename Entry>
class SharedList {
public:
    using KeyOf = std::string (*)(const Entry&);

    explicit SharedList(KeyOf keyOf, DefaultFlag<Entry> flag = {}) : keyOf(keyOf), flag(flag) {}

    // The list as the file held it: the base of the changes to come.
    void read(const std::vector<Entry>& entries) { base = entries; }

    // This process changed its list since the base: a save has to write.
    bool changed(const std::vector<Entry>& mine) const { return mine != base; }

    // The file's current list with this process's changes laid over it.
    std::vector<Entry> merged(const std::vector<Entry>& mine, const std::vector<Entry>& current) const
    {
        const std::vector<Key> baseKeys = keysOf(base), mineKeys = keysOf(mine), currentKeys = keysOf(current);
        std::map<Key, const Entry*> before;
        for (std::size_t i = 0; i < base.size(); ++i)
            before.emplace(baseKeys[i], &base[i]);
        const std::set<Key> kept(mineKeys.begin(), mineKeys.end());

        std::vector<std::pair<Key, Entry>> result;
        for (std::size_t i = 0; i < current.size(); ++i) {
            const bool removedHere = before.count(currentKeys[i]) != 0 && kept.count(currentKeys[i]) == 0;
            if (!removedHere)
                result.emplace_back(currentKeys[i], current[i]);
        }
        std::size_t next = 0;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            const auto was = before.find(mineKeys[i]);
            const bool changedHere = was == before.end() || !sameBesideFlag(*was->second, mine[i]);
            auto at = std::find_if(result.begin(), result.end(), [&](const auto& e) { return e.first == mineKeys[i]; });
            if (at != result.end()) {
                if (changedHere)
                    at->second = flagged(mine[i], isDefault(at->second));
                next = static_cast<std::size_t>(at - result.begin()) + 1;
            } else if (changedHere) {
                result.emplace(result.begin() + static_cast<std::ptrdiff_t>(next++), mineKeys[i],
                               flagged(mine[i], false));
            }
        }
        if (choseDefault(mine, mineKeys, before))
            layChoiceOver(result, mine, mineKeys);
        std::vector<Entry> entries;
        entries.reserve(result.size());
        for (auto& [key, entry] : result)
            entries.push_back(std::move(entry));
        return entries;
    }

    // The file's list read again: this process's changes not saved yet are
    // laid over it as a save would lay them, and stay changes to save; the
    // file's list is the base from now on.
    void readAgain(std::vector<Entry>& mine, const std::vector<Entry>& current)
    {
        mine = merged(mine, current);
        base = current;
    }

    // The merged list was written: it is this process's list and the base.
    void saved(std::vector<Entry>& mine, const std::vector<Entry>& written)
    {
        base = written;
        mine = written;
    }

private:
    using Key = std::pair<std::string, int>;

    bool isDefault(const Entry& e) const { return flag.isDefault && flag.isDefault(e); }

    // The entry with its default flag as given; whole when the list has none.
    Entry flagged(Entry e, bool on) const
    {
        if (flag.setDefault && isDefault(e) != on)
            flag.setDefault(e, on);
        return e;
    }

    bool sameBesideFlag(const Entry& a, const Entry& b) const { return flagged(a, false) == flagged(b, false); }

    // This process flagged or cleared an entry it kept or added: removing
    // the default is no choice of another.
    bool choseDefault(const std::vector<Entry>& mine, const std::vector<Key>& mineKeys,
                      const std::map<Key, const Entry*>& before) const
    {
        for (std::size_t i = 0; i < mine.size(); ++i) {
            const auto was = before.find(mineKeys[i]);
            if (isDefault(mine[i]) != (was != before.end() && isDefault(*was->second)))
                return true;
        }
        return false;
    }

    void layChoiceOver(std::vector<std::pair<Key, Entry>>& result, const std::vector<Entry>& mine,
                       const std::vector<Key>& mineKeys) const
    {
        std::set<Key> chosen;
        for (std::size_t i = 0; i < mine.size(); ++i)
            if (isDefault(mine[i]))
                chosen.insert(mineKeys[i]);
        const bool anyThere =
            std::any_of(result.begin(), result.end(), [&](const auto& e) { return chosen.count(e.first) != 0; });
        if (!chosen.empty() && !anyThere)
            return;
        for (auto& [key, entry] : result)
            entry = flagged(std::move(entry), chosen.count(key) != 0);
    }

    std::vector<Key> keysOf(const std::vector<Entry>& list) const
    {
        std::map<std::string, int> seen;
        std::vector<Key> keys;
        keys.reserve(list.size());
        for (const Entry& e : list) {
            std::string key = keyOf(e);
            const int n = seen[key]++;
            keys.emplace_back(std::move(key), n);
        }
        return keys;
    }

    KeyOf keyOf;
    DefaultFlag<Entry> flag;
    std::vector<Entry> base;
};
