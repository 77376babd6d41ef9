#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "study/DatabaseRecords.h"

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
    void load(const std::string& fileName);
    // Replaces the file with every group in name order, each written as not
    // selected. Moves the enumeration cursor to the end.
    void save(const std::string& fileName);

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
    std::map<std::string, std::unique_ptr<EcgColorData>> groups;
    std::map<std::string, std::unique_ptr<EcgColorData>>::iterator cursor = groups.end();
};
