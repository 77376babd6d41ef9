/*
 * Keeps the named ECG colour groups in memory, each owned through a unique_ptr in a map keyed by
 * name, and moves them to and from an XML list file through pugixml. read() parses the file, or
 * the built-in document when the file is missing, into EcgColorData values whose four lists hold
 * "name=value" lines. assign() then makes the map hold exactly those groups, overwriting existing
 * objects in place so pointers from find() survive. load(), readAgain() and save() pass the groups
 * through the shared list, which decides what was changed here, and save() writes the merged
 * result through write(). Every assign() resets the cursor used by getFirstName() and
 * getNextName() to the end.
 */
#include "study/ColorGroups.h"

#include <algorithm>
#include <optional>
#include <set>

#include <pugixml.hpp>

#include "platform/AtomicFile.h"
#include "platform/TextError.h"
#include "study/FileLimits.h"
#include "study/IndexFiles.h"
#include "study/XmlFile.h"
#include "trace/Traza.h"

namespace {

// Read in place of a missing file, and written as it stands when creating one: five colorGroup
// elements, only the first marked selected='1', each with ten colorBase, five colorPoint, four
// colorClass and ten colorMonitor entries.
const char* const builtInColors =
    "<?xml version='1.0' encoding='ISO-8859-1'?>\n"
    "<ecgColorTable version='1'>\n"
    "\t<colorGroup name='Blue' selected='1'>\n"
    "\t\t<colorBase name='Signal' value='0'></colorBase>\n"
    "\t\t<colorBase name='Background' value='16775924'></colorBase>\n"
    "\t\t<colorBase name='Grid' value='13264386'></colorBase>\n"
    "\t\t<colorBase name='WeakSignal' value='16777215'></colorBase>\n"
    "\t\t<colorBase name='BackSelect' value='15000804'></colorBase>\n"
    "\t\t<colorBase name='SignalSelect' value='8421504'></colorBase>\n"
    "\t\t<colorBase name='selGrid' value='12632256'></colorBase>\n"
    "\t\t<colorBase name='baseline' value='0'></colorBase>\n"
    "\t\t<colorBase name='TimeLabel' value='8421504'></colorBase>\n"
    "\t\t<colorBase name='NameLabel' value='8421504'></colorBase>\n"
    "\t\t<colorPoint name='PLabel' value='255'></colorPoint>\n"
    "\t\t<colorPoint name='QLabel' value='16711680'></colorPoint>\n"
    "\t\t<colorPoint name='RLabel' value='32768'></colorPoint>\n"
    "\t\t<colorPoint name='SLabel' value='128'></colorPoint>\n"
    "\t\t<colorPoint name='TLabel' value='8388736'></colorPoint>\n"
    "\t\t<colorClass name='Normal' value='0'></colorClass>\n"
    "\t\t<colorClass name='Ventricular' value='255'></colorClass>\n"
    "\t\t<colorClass name='Supra ventricular' value='16711680'></colorClass>\n"
    "\t\t<colorClass name='Indeterminado' value='0'></colorClass>\n"
    "\t\t<colorMonitor name='Signal' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='Background' value='8996097'></colorMonitor>\n"
    "\t\t<colorMonitor name='Grid' value='13264386'></colorMonitor>\n"
    "\t\t<colorMonitor name='WeakSignal' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='BackSelect' value='9474192'></colorMonitor>\n"
    "\t\t<colorMonitor name='SignalSelect' value='8421504'></colorMonitor>\n"
    "\t\t<colorMonitor name='selGrid' value='12632256'></colorMonitor>\n"
    "\t\t<colorMonitor name='baseline' value='0'></colorMonitor>\n"
    "\t\t<colorMonitor name='TimeLabel' value='12632256'></colorMonitor>\n"
    "\t\t<colorMonitor name='NameLabel' value='12632256'></colorMonitor>\n"
    "\t</colorGroup>\n"
    "\t<colorGroup name='Dark' selected='0'>\n"
    "\t\t<colorBase name='Signal' value='16777215'></colorBase>\n"
    "\t\t<colorBase name='Background' value='64'></colorBase>\n"
    "\t\t<colorBase name='Grid' value='8421504'></colorBase>\n"
    "\t\t<colorBase name='WeakSignal' value='0'></colorBase>\n"
    "\t\t<colorBase name='BackSelect' value='12632256'></colorBase>\n"
    "\t\t<colorBase name='SignalSelect' value='16777215'></colorBase>\n"
    "\t\t<colorBase name='selGrid' value='16777215'></colorBase>\n"
    "\t\t<colorBase name='baseline' value='16777215'></colorBase>\n"
    "\t\t<colorBase name='TimeLabel' value='12632256'></colorBase>\n"
    "\t\t<colorBase name='NameLabel' value='12632256'></colorBase>\n"
    "\t\t<colorPoint name='PLabel' value='255'></colorPoint>\n"
    "\t\t<colorPoint name='QLabel' value='16711680'></colorPoint>\n"
    "\t\t<colorPoint name='RLabel' value='32768'></colorPoint>\n"
    "\t\t<colorPoint name='SLabel' value='128'></colorPoint>\n"
    "\t\t<colorPoint name='TLabel' value='8388736'></colorPoint>\n"
    "\t\t<colorClass name='Normal' value='16777215'></colorClass>\n"
    "\t\t<colorClass name='Ventricular' value='255'></colorClass>\n"
    "\t\t<colorClass name='Supra ventricular' value='16711680'></colorClass>\n"
    "\t\t<colorClass name='Indeterminado' value='16777215'></colorClass>\n"
    "\t\t<colorMonitor name='Signal' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='Background' value='64'></colorMonitor>\n"
    "\t\t<colorMonitor name='Grid' value='8421504'></colorMonitor>\n"
    "\t\t<colorMonitor name='WeakSignal' value='0'></colorMonitor>\n"
    "\t\t<colorMonitor name='BackSelect' value='12632256'></colorMonitor>\n"
    "\t\t<colorMonitor name='SignalSelect' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='selGrid' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='baseline' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='TimeLabel' value='12632256'></colorMonitor>\n"
    "\t\t<colorMonitor name='NameLabel' value='12632256'></colorMonitor>\n"
    "\t</colorGroup>\n"
    "\t<colorGroup name='default' selected='0'>\n"
    "\t\t<colorBase name='Signal' value='0'></colorBase>\n"
    "\t\t<colorBase name='Background' value='16777215'></colorBase>\n"
    "\t\t<colorBase name='Grid' value='11184810'></colorBase>\n"
    "\t\t<colorBase name='WeakSignal' value='16777215'></colorBase>\n"
    "\t\t<colorBase name='BackSelect' value='15790320'></colorBase>\n"
    "\t\t<colorBase name='SignalSelect' value='8421504'></colorBase>\n"
    "\t\t<colorBase name='selGrid' value='12632256'></colorBase>\n"
    "\t\t<colorBase name='baseline' value='0'></colorBase>\n"
    "\t\t<colorBase name='TimeLabel' value='8421504'></colorBase>\n"
    "\t\t<colorBase name='NameLabel' value='8421504'></colorBase>\n"
    "\t\t<colorPoint name='PLabel' value='255'></colorPoint>\n"
    "\t\t<colorPoint name='QLabel' value='16711680'></colorPoint>\n"
    "\t\t<colorPoint name='RLabel' value='32768'></colorPoint>\n"
    "\t\t<colorPoint name='SLabel' value='128'></colorPoint>\n"
    "\t\t<colorPoint name='TLabel' value='8388736'></colorPoint>\n"
    "\t\t<colorClass name='Normal' value='0'></colorClass>\n"
    "\t\t<colorClass name='Ventricular' value='255'></colorClass>\n"
    "\t\t<colorClass name='Supra ventricular' value='16711680'></colorClass>\n"
    "\t\t<colorClass name='Indeterminado' value='0'></colorClass>\n"
    "\t\t<colorMonitor name='Signal' value='0'></colorMonitor>\n"
    "\t\t<colorMonitor name='Background' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='Grid' value='10461671'></colorMonitor>\n"
    "\t\t<colorMonitor name='WeakSignal' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='BackSelect' value='15329769'></colorMonitor>\n"
    "\t\t<colorMonitor name='SignalSelect' value='8421504'></colorMonitor>\n"
    "\t\t<colorMonitor name='selGrid' value='12632256'></colorMonitor>\n"
    "\t\t<colorMonitor name='baseline' value='0'></colorMonitor>\n"
    "\t\t<colorMonitor name='TimeLabel' value='12632256'></colorMonitor>\n"
    "\t\t<colorMonitor name='NameLabel' value='12632256'></colorMonitor>\n"
    "\t</colorGroup>\n"
    "\t<colorGroup name='Green' selected='0'>\n"
    "\t\t<colorBase name='Signal' value='0'></colorBase>\n"
    "\t\t<colorBase name='Background' value='15329769'></colorBase>\n"
    "\t\t<colorBase name='Grid' value='16735838'></colorBase>\n"
    "\t\t<colorBase name='WeakSignal' value='16777215'></colorBase>\n"
    "\t\t<colorBase name='BackSelect' value='15000804'></colorBase>\n"
    "\t\t<colorBase name='SignalSelect' value='8421504'></colorBase>\n"
    "\t\t<colorBase name='selGrid' value='12632256'></colorBase>\n"
    "\t\t<colorBase name='baseline' value='0'></colorBase>\n"
    "\t\t<colorBase name='TimeLabel' value='8421504'></colorBase>\n"
    "\t\t<colorBase name='NameLabel' value='8421504'></colorBase>\n"
    "\t\t<colorPoint name='PLabel' value='255'></colorPoint>\n"
    "\t\t<colorPoint name='QLabel' value='16711680'></colorPoint>\n"
    "\t\t<colorPoint name='RLabel' value='32768'></colorPoint>\n"
    "\t\t<colorPoint name='SLabel' value='128'></colorPoint>\n"
    "\t\t<colorPoint name='TLabel' value='8388736'></colorPoint>\n"
    "\t\t<colorClass name='Normal' value='0'></colorClass>\n"
    "\t\t<colorClass name='Ventricular' value='255'></colorClass>\n"
    "\t\t<colorClass name='Supra ventricular' value='16711680'></colorClass>\n"
    "\t\t<colorClass name='Indeterminado' value='0'></colorClass>\n"
    "\t\t<colorMonitor name='Signal' value='4315449'></colorMonitor>\n"
    "\t\t<colorMonitor name='Background' value='0'></colorMonitor>\n"
    "\t\t<colorMonitor name='Grid' value='8421504'></colorMonitor>\n"
    "\t\t<colorMonitor name='WeakSignal' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='BackSelect' value='9474192'></colorMonitor>\n"
    "\t\t<colorMonitor name='SignalSelect' value='8421504'></colorMonitor>\n"
    "\t\t<colorMonitor name='selGrid' value='12632256'></colorMonitor>\n"
    "\t\t<colorMonitor name='baseline' value='0'></colorMonitor>\n"
    "\t\t<colorMonitor name='TimeLabel' value='12632256'></colorMonitor>\n"
    "\t\t<colorMonitor name='NameLabel' value='12632256'></colorMonitor>\n"
    "\t</colorGroup>\n"
    "\t<colorGroup name='Negative' selected='0'>\n"
    "\t\t<colorBase name='Signal' value='16777215'></colorBase>\n"
    "\t\t<colorBase name='Background' value='0'></colorBase>\n"
    "\t\t<colorBase name='Grid' value='128'></colorBase>\n"
    "\t\t<colorBase name='WeakSignal' value='0'></colorBase>\n"
    "\t\t<colorBase name='BackSelect' value='8421504'></colorBase>\n"
    "\t\t<colorBase name='SignalSelect' value='8421504'></colorBase>\n"
    "\t\t<colorBase name='selGrid' value='12632256'></colorBase>\n"
    "\t\t<colorBase name='baseline' value='16777215'></colorBase>\n"
    "\t\t<colorBase name='TimeLabel' value='12632256'></colorBase>\n"
    "\t\t<colorBase name='NameLabel' value='12632256'></colorBase>\n"
    "\t\t<colorPoint name='PLabel' value='255'></colorPoint>\n"
    "\t\t<colorPoint name='QLabel' value='16711680'></colorPoint>\n"
    "\t\t<colorPoint name='RLabel' value='32768'></colorPoint>\n"
    "\t\t<colorPoint name='SLabel' value='128'></colorPoint>\n"
    "\t\t<colorPoint name='TLabel' value='8388736'></colorPoint>\n"
    "\t\t<colorClass name='Normal' value='16777215'></colorClass>\n"
    "\t\t<colorClass name='Ventricular' value='255'></colorClass>\n"
    "\t\t<colorClass name='Supra ventricular' value='16711680'></colorClass>\n"
    "\t\t<colorClass name='Indeterminado' value='16777215'></colorClass>\n"
    "\t\t<colorMonitor name='Signal' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='Background' value='64'></colorMonitor>\n"
    "\t\t<colorMonitor name='Grid' value='8421504'></colorMonitor>\n"
    "\t\t<colorMonitor name='WeakSignal' value='0'></colorMonitor>\n"
    "\t\t<colorMonitor name='BackSelect' value='12632256'></colorMonitor>\n"
    "\t\t<colorMonitor name='SignalSelect' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='selGrid' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='baseline' value='16777215'></colorMonitor>\n"
    "\t\t<colorMonitor name='TimeLabel' value='12632256'></colorMonitor>\n"
    "\t\t<colorMonitor name='NameLabel' value='12632256'></colorMonitor>\n"
    "\t</colorGroup>\n"
    "</ecgColorTable>\n"
    ;

// Ties an XML element name to the EcgColorData list it fills, as a pointer to member, so read()
// and write() handle all four lists with one loop and in the same order.
struct ListOfGroup {
    const char* element;
    std::vector<std::string> EcgColorData::*list;
};

// The lists in the order the file holds them.
const ListOfGroup listsOfGroup[] = {
    {"colorBase", &EcgColorData::colorBase},
    {"colorPoint", &EcgColorData::colorPoint},
    {"colorClass", &EcgColorData::colorClass},
    {"colorMonitor", &EcgColorData::colorMonitor},
};

// The name part of a line: the text before its first "=", empty when it
// has none.
std::string nameOf(const std::string& line)
{
    // Example: "Grid=abc" gives "Grid"; "=abc" and "Grid" both give an empty name, and write()
    // skips any line whose name is empty.
    std::size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

} // namespace

const char* ColorGroups::builtInDocument()
{
    // The same static text read() falls back to, so callers see exactly what a missing file is
    // replaced with.
    return builtInColors;
}

std::string ColorGroups::listValue(const std::vector<std::string>& list, const std::string& name)
{
    // Only the first matching line counts, and an empty name never matches, so it always gives an
    // empty result. The value starts one past the name, skipping the "=": "Grid=abc" asked for
    // "Grid" gives "abc", and "Grid=" gives an empty value, the same as having no line.
    for (const std::string& line : list)
        if (!name.empty() && nameOf(line) == name)
            return line.substr(name.size() + 1);
    return {};
}

void ColorGroups::setListValue(std::vector<std::string>& list, const std::string& name, const std::string& value)
{
    // Only the first line whose name matches is touched; later lines of the same name stay as they
    // are. An empty name matches any line without "=", since nameOf gives those lines an empty
    // name.
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (nameOf(*it) != name)
            continue;
        // Returning right after the erase keeps the loop from using the invalidated iterator.
        // Example: {"A=1"} with name "A" becomes {} for an empty value and {"A=2"} for the value
        // "2".
        if (value.empty())
            list.erase(it);
        else
            *it = name + "=" + value;
        return;
    }
    // No line matched: an empty value adds nothing, so clearing a name that is absent leaves the
    // list unchanged.
    if (!value.empty())
        list.push_back(name + "=" + value);
}

std::vector<EcgColorData> ColorGroups::read(const FolderFile& file, bool createMissing)
{
    std::optional<std::string> bytes = readWholeFile(file, FileLimits::readable(FileLimits::listFile));
    // When readWholeFile gives no bytes, the built-in document stands in for the file. With
    // createMissing it is first written atomically, so load() leaves a file behind while
    // readAgain() and save() only read.
    if (!bytes) {
        if (createMissing)
            writeFileAtomically(file, builtInColors);
        bytes = builtInColors;
    }
    pugi::xml_document doc;
    // A document that does not parse is copied aside through keepDamagedCopy, the copy's path is
    // logged, and no groups are returned; load() is then left holding no groups.
    try {
        parseXmlFile(doc, *bytes, file.path());
    } catch (const TextError& e) {
        const std::string aside = keepDamagedCopy(file, *bytes);
        Traza::getInstance()->printText(0, std::string("ColorGroups : ") + e.what() + ", se guarda como " + aside);
        return {};
    }
    // Keyed by name, so a later colorGroup with the same name replaces an earlier one and the
    // groups come out in byte-wise name order.
    std::map<std::string, EcgColorData> read;
    for (pugi::xml_node g = doc.document_element().child("colorGroup"); g; g = g.next_sibling("colorGroup")) {
        EcgColorData group;
        group.name = g.attribute("name").value();
        // Only the exact text "1" marks a group selected; a missing attribute reads as empty and
        // gives false.
        group.selected = std::string(g.attribute("selected").value()) == "1";
        // Children whose element name matches none of the four lists are ignored; each child that
        // does match adds its entry to that list in file order.
        for (pugi::xml_node e = g.first_child(); e; e = e.next_sibling()) {
            for (const ListOfGroup& l : listsOfGroup) {
                if (std::string(e.name()) != l.element)
                    continue;
                std::vector<std::string>& list = group.*l.list;
                const std::string name = e.attribute("name").value();
                list.push_back(name);
                // An entry whose name already has a "name=value" line in the list overwrites that
                // value; an empty value attribute removes the earlier line instead of adding one.
                setListValue(list, name, e.attribute("value").value());
            }
        }
        // The name is copied before the move so that the map key does not refer into the group
        // being moved from.
        std::string name = group.name;
        read.insert_or_assign(name, std::move(group));
    }
    // The map already orders the groups by name, so the vector comes out sorted without a separate
    // sort.
    std::vector<EcgColorData> groups;
    for (auto& [name, group] : read)
        groups.push_back(std::move(group));
    return groups;
}

void ColorGroups::load(const FolderFile& file)
{
    // createMissing is true only here, so load() is the only caller that creates the file.
    std::vector<EcgColorData> read = ColorGroups::read(file, true);
    // Clearing first means no object survives from before the load, so pointers taken earlier from
    // find() no longer refer to held groups.
    groups.clear();
    assign(read);
    // The groups just read are handed to shared, which changed() and save() consult later to tell
    // what was changed here.
    shared.read(read);
}

void ColorGroups::readAgain(const FolderFile& file)
{
    // mine is a copy of the held groups; shared.readAgain works on this copy with the file's
    // groups, and assign() then puts the outcome into the held objects.
    std::vector<EcgColorData> mine = entries();
    shared.readAgain(mine, read(file, false));
    assign(mine);
}

bool ColorGroups::changed() const
{
    return shared.changed(entries());
}

void ColorGroups::save(const FolderFile& file)
{
    const std::vector<EcgColorData> mine = entries();
    // When nothing was changed here, this returns before reading the file, so an unchanged list
    // never rewrites it.
    if (!shared.changed(mine))
        return;
    // Reading the file again before writing lets the merge start from the file's current groups
    // rather than from what was read at load.
    std::vector<EcgColorData> result = shared.merged(mine, read(file, false));
    // The sort puts the file in byte-wise name order, whatever order merged() returns.
    std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    write(result, file);
    // What was written becomes both the held groups and what shared compares later changes
    // against.
    assign(result);
    shared.read(result);
}

void ColorGroups::write(const std::vector<EcgColorData>& entries, const FolderFile& file)
{
    pugi::xml_document doc;
    startXmlDocument(doc);
    pugi::xml_node root = doc.append_child("ecgColorTable");
    root.append_attribute("version") = "1";
    // Groups are written in the order given; save() sorts them first.
    for (const EcgColorData& group : entries) {
        pugi::xml_node g = root.append_child("colorGroup");
        g.append_attribute("name") = group.name.c_str();
        // selected is always written as "0", so read() afterwards marks no group as selected,
        // whatever was held.
        g.append_attribute("selected") = "0";
        for (const ListOfGroup& l : listsOfGroup) {
            const std::vector<std::string>& list = group.*l.list;
            // Lines without a name are skipped, and the value written is the one listValue gives
            // for that name.
            for (const std::string& line : list) {
                const std::string entry = nameOf(line);
                if (entry.empty())
                    continue;
                pugi::xml_node e = g.append_child(l.element);
                e.append_attribute("name") = entry.c_str();
                e.append_attribute("value") = listValue(list, entry).c_str();
            }
        }
    }
    saveListFile(doc, file);
}

std::vector<EcgColorData> ColorGroups::entries() const
{
    // Copies every held group and sets its name from the map key, so the key decides the name even
    // if a held object's name field was changed through find().
    std::vector<EcgColorData> all;
    for (const auto& [name, group] : groups) {
        all.push_back(*group);
        all.back().name = name;
    }
    return all;
}

void ColorGroups::assign(const std::vector<EcgColorData>& entries)
{
    // Collects the names present in entries; any held group whose name is absent is erased
    // afterwards.
    std::set<std::string> names;
    for (const EcgColorData& group : entries) {
        names.insert(group.name);
        // operator[] adds an empty slot for a new name, while an existing object is overwritten in
        // place so pointers from find() stay valid. When entries repeats a name, the later group
        // wins.
        auto& held = groups[group.name];
        if (held)
            *held = group;
        else
            held = std::make_unique<EcgColorData>(group);
    }
    std::erase_if(groups, [&](const auto& g) { return names.count(g.first) == 0; });
    // Inserting and erasing can leave the cursor on a removed group, so an enumeration has to
    // restart with getFirstName().
    cursor = groups.end();
}

EcgColorData* ColorGroups::find(const std::string& name)
{
    // Lookup is by exact key, byte for byte; the pointer stays valid until the group is removed,
    // replaced by copy() or dropped by load() or assign().
    auto it = groups.find(name);
    return it == groups.end() ? nullptr : it->second.get();
}

bool ColorGroups::copy(const std::string& sourceName, const std::string& newName)
{
    const EcgColorData* source = find(sourceName);
    if (!source)
        return false;
    // The copy is built before the target slot is touched, so copying a group onto its own name
    // works: the new object is made from the source before the old one is destroyed.
    auto group = std::make_unique<EcgColorData>(*source);
    group->name = newName;
    // Assigning in place keeps a cursor that stands on the replaced group valid.
    auto it = groups.find(newName);
    // Replacing the unique_ptr destroys the group held under newName, so a pointer that find()
    // gave for it no longer refers to a held group.
    if (it != groups.end())
        it->second = std::move(group);
    else
        groups.emplace(newName, std::move(group));
    return true;
}

bool ColorGroups::remove(const std::string& name)
{
    auto it = groups.find(name);
    if (it == groups.end())
        return false;
    // Stepping the cursor past the group first lets an enumeration in progress go on with the next
    // name; erasing a map element invalidates only iterators to that element.
    if (cursor == it)
        ++cursor;
    groups.erase(it);
    return true;
}

const char* ColorGroups::getFirstName()
{
    // Example: with groups "Blue" and "Dark", getFirstName() gives "Blue", getNextName() gives
    // "Dark", and the next call gives null.
    cursor = groups.begin();
    return getNextName();
}

const char* ColorGroups::getNextName()
{
    if (cursor == groups.end())
        return nullptr;
    // The post-increment returns the current name and leaves the cursor on the next group. The
    // pointer points into the map key and stays valid until that group is removed or the map is
    // cleared.
    return (cursor++)->first.c_str();
}
