#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "study/TErgoDatabase.h"

// The index files of a database folder: the study and patient tables and
// the reference lists, each an XML document of records under a root.

// A parsed index file, or nothing when it is missing. A file that does not
// parse is copied aside as "<name>.damaged" before anything can overwrite
// it, and reads as a null document.
std::optional<pugi::xml_document*> loadIndexFile(const std::string& fileName, pugi::xml_document& doc);

// Reads one record, skipping it with a trace line when a value in it is
// not what it must be.
bool readIndexRecord(const std::string& fileName, const std::function<void()>& read);

// The element text of the first element of that name below e.
std::string childText(pugi::xml_node e, const char* name);
void addText(pugi::xml_node e, const char* name, const std::string& text);
// A new index document: its declaration and a root of version 1.
pugi::xml_node startIndexDocument(pugi::xml_document& doc, const char* root);

// Fills the table from the record elements of an index file; a missing file
// is rebuilt instead, a damaged one leaves the table empty.
template <typename Record>
void loadIndexTable(const std::string& fileName, const char* element, void (*read)(pugi::xml_node, Record&),
                    std::vector<Record>& table, const std::function<void()>& rebuild)
{
    pugi::xml_document doc;
    std::optional<pugi::xml_document*> loaded = loadIndexFile(fileName, doc);
    if (!loaded) {
        rebuild();
        return;
    }
    table.clear();
    if (!*loaded)
        return;
    for (pugi::xml_node e = doc.document_element().child(element); e; e = e.next_sibling(element)) {
        Record record;
        if (readIndexRecord(fileName, [&] { read(e, record); }))
            table.push_back(record);
    }
}

void writeStudyIndex(const std::string& fileName, const std::vector<TErgoDatabase::StudyData>& table);
void writePatientIndex(const std::string& fileName, const std::vector<TErgoDatabase::PatientData>& table);
