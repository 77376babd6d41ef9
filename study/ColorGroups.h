#pragma once
#include <map>
#include <memory>
#include <string>

#include "platform/FolderFile.h"
#include <vector>

#include "study/DatabaseRecords.h"
#include "study/SharedList.h"

// The named colour groups for drawing ECG, kept in the COLORS file of the
// database folder: root ecgColorTable with one colorGroup element per group
// holding its colorBase, colorPoint, colorClass and colorMonitor entries.
// Names compare byte for byte. One cursor serves the enumeration of names.
class ColorGroups {
public:
    ColorGroups() = default;
    ColorGroups(const ColorGroups&) = delete;
    ColorGroups& operator=(const ColorGroups&) = delete;

    // The document written, unchanged, when the file is missing: five groups
    // of 29 entries as ISO-8859-1 bytes.
    static const char* builtInDocument();

    // Empties the groups and reads the file, creating it with the built-in
    // document first when it is missing. A file that does not parse leaves
    // no groups and is copied aside as "<file>.damaged" at once, so the next
    // save cannot lose it. Throws TextError when the file can neither be
    // read nor created.
    void load(const FolderFile& file);
    // Reads the file again (the built-in groups when it is missing) and
    // lays over it the groups changed here and not saved yet, which stay
    // changes to save (see SharedList). A group held here stays at its
    // address unless it is gone. Moves the enumeration cursor to the end.
    void readAgain(const FolderFile& file);
    // The groups were changed here since they were last read or saved.
    bool changed() const;
    // Reads the file again and lays over it the groups added, changed or
    // removed here since the last load or save (see SharedList), then
    // replaces it with every group in name order and holds what it wrote.
    // Every group is written as not selected: which group is in use is not
    // kept in the file. Writes nothing when nothing changed here. A group held here stays at its address unless it is
    // gone from the file. Moves the enumeration cursor to the end.
    void save(const FolderFile& file);

    // The group of that exact name, owned here; null when there is none.
    EcgColorData* find(const std::string& name);
    // Stores a copy of the source group under the new name, replacing a
    // group of that name. False, nothing changed, when there is no source.
    bool copy(const std::string& sourceName, const std::string& newName);
    // False when there is no group of that name.
    bool remove(const std::string& name);

    // Group names in name order; null past the last.
    const char* getFirstName();
    const char* getNextName();

    // The value a list gives for a name: the value of its first line
    // "name=value"; empty when there is none. Lines without "=" are skipped.
    static std::string listValue(const std::vector<std::string>& list, const std::string& name);
    // Sets the value of the first line "name=...", appending a line when
    // there is none; an empty value removes the line.
    static void setListValue(std::vector<std::string>& list, const std::string& name, const std::string& value);

private:
    // The groups of the file in name order; a missing file gives the
    // built-in groups, written first when createMissing.
    static std::vector<EcgColorData> read(const FolderFile& file, bool createMissing);
    static void write(const std::vector<EcgColorData>& entries, const FolderFile& file);
    std::vector<EcgColorData> entries() const;
    // Holds exactly these groups, keeping in place the objects of names held.
    void assign(const std::vector<EcgColorData>& entries);

    SharedList<EcgColorData> shared{
        [](const EcgColorData& g) { return g.name; },
        {[](const EcgColorData& g) { return g.selected; }, [](EcgColorData& g, bool on) { g.selected = on; }}};
    std::map<std::string, std::unique_ptr<EcgColorData>> groups;
    std::map<std::string, std::unique_ptr<EcgColorData>>::iterator cursor = groups.end();
};
