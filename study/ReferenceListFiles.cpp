/*
 * Reads and writes a database folder's reference lists as XML files through pugixml. Each reader
 * loads the file with loadListFile, walks the record elements under the expected root and builds
 * plain records. Each writer starts an index document, appends one element per record and saves it
 * with saveListFile. Risk factors are read one element at a time through readIndexRecord, so a
 * record that fails is left out and the others are kept. The six auxiliary tables keep a fixed
 * order in auxTables, which ties each list's index to its element names; they can also be
 * flattened into one list of lines tagged by table index, and rebuilt from it.
 */
#include "study/ReferenceListFiles.h"

#include <cstring>
#include <sstream>
#include <utility>

#include <pugixml.hpp>

#include "platform/CNumber.h"
#include "study/IndexFiles.h"
#include "study/StudyXml.h"
#include "study/XmlFile.h"

namespace {

// Up to limit blank-separated C numbers, each a flag that is set when not 0.
int readFlags(const std::string& text, bool* flags, int limit)
{
    std::istringstream in(text);
    std::string token;
    int n = 0;
    // Stops after limit flags or at the end of the text, and returns how many flags were set;
    // flags past that count keep what they held. For "1 0 2" with limit 2 it sets true and false,
    // and returns 2.
    while (n < limit && in >> token)
        flags[n++] = readCNumber(token) != 0.0;
    return n;
}

// Each flag is written as 1 or 0 followed by a blank, so true, false, true gives "1 0 1 ";
// readFlags skips the trailing blank.
std::string flagsText(const bool* flags, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += flags[i] ? "1 " : "0 ";
    return s;
}

// The root of a loaded list file, or a null node when there is none.
pugi::xml_node loadedRoot(const FolderFile& file, const char* root, pugi::xml_document& doc, int recordDepth = 1)
{
    // A failed load gives a null node, whose child() is null too, so each caller's loop runs zero
    // times and returns an empty list.
    return loadListFile(file, root, doc, recordDepth) ? doc.document_element() : pugi::xml_node();
}

// The auxiliary tables' elements and their lines' element names.
const std::pair<const char*, const char*> auxTables[] = {
    {"PlansTable", "Plan"},           {"DoctorsTable", "Doctors"},       {"RefersTable", "Refers"},
    {"TreatmentTable", "Treatment"}, {"MedicationTable", "Medication"}, {"CommentsTable", "Comments"},
};

} // namespace

std::vector<RiskFactorData> readRiskFactorsFile(const FolderFile& file)
{
    std::vector<RiskFactorData> riskFactors;
    pugi::xml_document doc;
    for (pugi::xml_node e = loadedRoot(file, "riskFactorTable", doc).child("riskFactor"); e; e = e.next_sibling("riskFactor")) {
        // The record reader reads the riskFactor children of an element.
        pugi::xml_document one;
        // Each riskFactor is copied alone under a fresh table element, so the reader sees exactly
        // one record and a failure discards only that one.
        pugi::xml_node holder = one.append_child("riskFactorTable");
        holder.append_copy(e);
        std::vector<RiskFactorData> read;
        // read is appended only when readIndexRecord reports success; anything a failed read put
        // into it is dropped.
        if (readIndexRecord(file.path(), [&] { StudyXml::readRiskFactors(holder, read); }))
            riskFactors.insert(riskFactors.end(), read.begin(), read.end());
    }
    return riskFactors;
}

std::vector<HeadingData> readHeadingsFile(const FolderFile& file)
{
    std::vector<HeadingData> headings;
    pugi::xml_document doc;
    for (pugi::xml_node e = loadedRoot(file, "headingTable", doc).child("heading"); e; e = e.next_sibling("heading")) {
        HeadingData h;
        // Every field is taken as text without checks, so a heading is never skipped for a bad
        // value.
        h.name = childText(e, "name");
        h.department = childText(e, "department");
        h.logo = childText(e, "logo");
        h.sign = childText(e, "sign");
        h.printSign = childText(e, "printSign");
        h.data0 = childText(e, "data0");
        h.data1 = childText(e, "data1");
        h.selected = childText(e, "selected");
        headings.push_back(h);
    }
    return headings;
}

void writeHeadingsFile(const FolderFile& file, const std::vector<HeadingData>& headings)
{
    pugi::xml_document doc;
    // Field by field the mirror of readHeadingsFile: a field added to HeadingData has to be added
    // to both.
    pugi::xml_node root = startIndexDocument(doc, "headingTable");
    for (const HeadingData& h : headings) {
        pugi::xml_node e = root.append_child("heading");
        addText(e, "name", h.name);
        addText(e, "department", h.department);
        addText(e, "logo", h.logo);
        addText(e, "sign", h.sign);
        addText(e, "printSign", h.printSign);
        addText(e, "data0", h.data0);
        addText(e, "data1", h.data1);
        addText(e, "selected", h.selected);
    }
    saveListFile(doc, file);
}

std::vector<AcqTemplateData> readAcqTemplatesFile(const FolderFile& file)
{
    std::vector<AcqTemplateData> templates;
    pugi::xml_document doc;
    for (pugi::xml_node e = loadedRoot(file, "acqTemplateTable", doc).child("acqTemplate"); e; e = e.next_sibling("acqTemplate")) {
        AcqTemplateData t;
        t.name = e.attribute("name").value();
        // ClearLead bounds the other two lists: ShowLead_1 reads at most as many flags as
        // ClearLead gave, and ShowLead_2 at most as many as ShowLead_1. With ClearLead "1 1 0",
        // only three show flags are read from each, and the rest keep what t was built with.
        int n = readFlags(childText(e, "ClearLead"), t.ClearLead, AcqTemplateData::channelCount);
        n = readFlags(childText(e, "ShowLead_1"), t.ShowLead_1, n);
        readFlags(childText(e, "ShowLead_2"), t.ShowLead_2, n);
        t.UseMonitor2 = readCNumber(childText(e, "UseMonitor2")) != 0.0;
        t.Selected = readCNumber(childText(e, "Selected")) != 0.0;
        templates.push_back(t);
    }
    return templates;
}

void writeAcqTemplatesFile(const FolderFile& file, const std::vector<AcqTemplateData>& templates)
{
    pugi::xml_document doc;
    pugi::xml_node root = startIndexDocument(doc, "acqTemplateTable");
    for (const AcqTemplateData& t : templates) {
        pugi::xml_node e = root.append_child("acqTemplate");
        e.append_attribute("name") = t.name.c_str();
        // All channelCount flags are written for each list, whatever count the file held when it
        // was read.
        addText(e, "ClearLead", flagsText(t.ClearLead, AcqTemplateData::channelCount));
        addText(e, "ShowLead_1", flagsText(t.ShowLead_1, AcqTemplateData::channelCount));
        addText(e, "ShowLead_2", flagsText(t.ShowLead_2, AcqTemplateData::channelCount));
        addText(e, "UseMonitor2", t.UseMonitor2 ? "1" : "0");
        addText(e, "Selected", t.Selected ? "1" : "0");
    }
    saveListFile(doc, file);
}

void readAuxTablesFile(const FolderFile& file, const AuxTableLists& lists)
{
    // The caller's lists are emptied first, so a missing or unreadable file leaves all six empty
    // rather than keeping old lines.
    for (std::vector<std::string>* list : lists)
        list->clear();
    pugi::xml_document doc;
    for (pugi::xml_node t = loadedRoot(file, "AuxiliarTables", doc, 2).first_child(); t; t = t.next_sibling()) {
        if (t.type() != pugi::node_element)
            continue;
        // Only the plans table is filtered by line name: children there other than Plan are
        // ignored.
        if (std::strcmp(t.name(), auxTables[0].first) == 0) {
            for (pugi::xml_node line = t.child("Plan"); line; line = line.next_sibling("Plan"))
                lists[0]->push_back(line.child_value());
            continue;
        }
        // Any element line of the other tables, whatever its name.
        for (std::size_t i = 1; i < lists.size(); ++i) {
            // A table whose name matches none of auxTables is skipped. The loop starts at 1
            // because index 0 was handled above, and lists and auxTables hold six entries in the
            // same order.
            if (std::strcmp(t.name(), auxTables[i].first) != 0)
                continue;
            for (pugi::xml_node line = t.first_child(); line; line = line.next_sibling())
                if (line.type() == pugi::node_element)
                    lists[i]->push_back(line.child_value());
        }
    }
}

void writeAuxTablesFile(const FolderFile& file, const AuxTableLists& lists)
{
    pugi::xml_document doc;
    pugi::xml_node root = startIndexDocument(doc, "AuxiliarTables");
    for (std::size_t i = 0; i < lists.size(); ++i) {
        // Tables are written in auxTables order, each line under its table's line name, so
        // lists[i] comes back at index i through readAuxTablesFile.
        pugi::xml_node table = root.append_child(auxTables[i].first);
        for (const std::string& line : *lists[i])
            addText(table, auxTables[i].second, line);
    }
    saveListFile(doc, file);
}

std::string auxTableLineKey(const AuxTableLine& line)
{
    // The table index and the text together, so "Smith" among doctors (1) gives "1:Smith" and
    // stays distinct from the same text among referring doctors (2).
    return std::to_string(line.table) + ":" + line.text;
}

std::vector<AuxTableLine> auxTableLines(const AuxTableLists& lists)
{
    std::vector<AuxTableLine> lines;
    // Lines come table by table in index order, and within a table in their own order.
    for (std::size_t i = 0; i < lists.size(); ++i)
        for (const std::string& text : *lists[i])
            lines.push_back({i, text});
    return lines;
}

void setAuxTableLines(const AuxTableLists& lists, const std::vector<AuxTableLine>& lines)
{
    for (std::vector<std::string>* list : lists)
        list->clear();
    // A line with a table index of 6 or more is dropped. Lines are appended in the given order, so
    // setAuxTableLines after auxTableLines restores the lists unchanged.
    for (const AuxTableLine& line : lines)
        if (line.table < lists.size())
            lists[line.table]->push_back(line.text);
}

namespace {

// Six lists of their own, for reading and writing the file as lines.
struct OwnAuxTables {
    std::array<std::vector<std::string>, 6> tables;
    // The pointers point into tables, so they are valid only while this object lives, which covers
    // each call below.
    AuxTableLists lists() { return {&tables[0], &tables[1], &tables[2], &tables[3], &tables[4], &tables[5]}; }
};

} // namespace

std::vector<AuxTableLine> readAuxTableLines(const FolderFile& file)
{
    OwnAuxTables own;
    // Reading into private lists touches no caller state; the flattened result copies the text
    // out.
    readAuxTablesFile(file, own.lists());
    return auxTableLines(own.lists());
}

void writeAuxTableLines(const FolderFile& file, const std::vector<AuxTableLine>& lines)
{
    OwnAuxTables own;
    // The lines become six lists, which the table writer then saves in table order.
    setAuxTableLines(own.lists(), lines);
    writeAuxTablesFile(file, own.lists());
}
