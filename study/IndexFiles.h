#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "study/FileLimits.h"
#include "study/IndexStamp.h"
#include "study/SizeCheckedText.h"
#include "study/TErgoDatabase.h"
#include "study/XmlFile.h"

// The index files of a database folder: the study and patient tables and
// the reference lists, each an XML document of records under a root.

// A parsed index file, or nothing when it is missing. A file that does not
// parse is copied aside as "<name>.damaged" before anything can overwrite
// it, and reads as a null document.
std::optional<pugi::xml_document*> loadIndexFile(const FolderFile& file, pugi::xml_document& doc);

// A reference list's file, parsed; false when it is missing. A file that
// does not parse is kept aside as loadIndexFile keeps it, and then written
// back, root named root, with the records that were whole before the
// damage (none when there were none): the records are the elements
// recordDepth levels below the root (1: its children). So the list keeps
// what can be read of it, and the next start finds the file whole and
// keeps no second copy. A file that cannot be written back is read as
// recovered all the same.
bool loadListFile(const FolderFile& file, const char* root, pugi::xml_document& doc, int recordDepth = 1);

// Parses the bytes of an index file into doc; the result is false when they
// do not parse.
pugi::xml_parse_result parseIndexDocument(const std::string& bytes, pugi::xml_document& doc);

// Reads one record, skipping it with a trace line when a value in it is
// not what it must be.
bool readIndexRecord(const std::string& fileName, const std::function<void()>& read);

// The element text of the first element of that name below e.
std::string childText(pugi::xml_node e, const char* name);
void addText(pugi::xml_node e, const char* name, const std::string& text);
// A new index document: its declaration and a root of version 1.
pugi::xml_node startIndexDocument(pugi::xml_document& doc, const char* root);

// The records of the record elements of a parsed index document. The
// table is made at its size and each record read in its place: a table of
// many thousand records is neither moved as it grows nor copied record by
// record.
template <typename Record>
std::vector<Record> indexRecords(const pugi::xml_document& doc, const std::string& fileName, const char* element,
                                 void (*read)(pugi::xml_node, Record&))
{
    std::size_t count = 0;
    for (pugi::xml_node e = doc.document_element().child(element); e; e = e.next_sibling(element))
        ++count;
    // With room for the one record a creation or an import appends.
    std::vector<Record> table;
    table.reserve(count + 1);
    for (pugi::xml_node e = doc.document_element().child(element); e; e = e.next_sibling(element)) {
        Record& record = table.emplace_back();
        if (!readIndexRecord(fileName, [&] { read(e, record); }))
            table.pop_back();
    }
    return table;
}

// The records of an index file as it stands, nothing kept aside or rebuilt:
// nothing when it is missing or does not parse.
template <typename Record>
std::optional<std::vector<Record>> readIndexTable(const FolderFile& file, const char* element,
                                                  void (*read)(pugi::xml_node, Record&))
{
    std::optional<std::string> bytes = readWholeFile(file, FileLimits::readable(FileLimits::indexFile));
    pugi::xml_document doc;
    if (!bytes || !parseIndexDocument(*bytes, doc))
        return std::nullopt;
    // The document holds its own copy of the text: the file's bytes go
    // before the records are made.
    bytes.reset();
    return indexRecords(doc, file.path(), element, read);
}

// What the program writes, its readers take: the text that is to replace an
// index or list file of replaced bytes, refused before anything is written
// when it would grow the file past its limit (FileLimits), with a message in
// the program's language that says why and what to make room with. A text
// that does not grow the file is refused only past what its readers take:
// a table or list over its limit is still trimmed by its deletes. The text
// is passed back whole otherwise.
std::string checkedIndexText(const std::string& name, std::string text, std::uint64_t replaced);
std::string checkedListText(const FolderFile& file, std::string text);
// A list's document written as saveXmlFile writes it, checked first.
void saveListFile(const pugi::xml_document& doc, const FolderFile& file);

// What the start's rebuild of a table from the folder's own files replaces:
// it lists studies and patients the folder holds already, so it is written
// whenever its readers take it.
constexpr std::uint64_t rebuiltTable = FileLimits::readable(FileLimits::indexFile);

// The text of the study and patient tables' files, checked as above, and
// their writes over what the file holds. Given added, the text lists it
// after the table's records, as the table with it appended would.
std::string studyIndexText(const std::vector<TErgoDatabase::StudyData>& table, std::uint64_t replaced,
                           const TErgoDatabase::StudyData* added = nullptr);
std::string patientIndexText(const std::vector<TErgoDatabase::PatientData>& table, std::uint64_t replaced,
                             const TErgoDatabase::PatientData* added = nullptr);
void writeStudyIndex(const FolderFile& file, const std::vector<TErgoDatabase::StudyData>& table);
void writePatientIndex(const FolderFile& file, const std::vector<TErgoDatabase::PatientData>& table);
