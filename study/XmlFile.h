#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "platform/FolderFile.h"

// The study's own XML files are ISO-8859-1 on disk and UTF-8 in memory;
// these helpers convert at the boundary and name the file in every error.
// A file is read and written through its folder's descriptor (FolderFile).

// The file's bytes, or nothing when no file of that name exists (a link
// that leads out of the file's folder is none of its files). Only a regular
// file is read, and only when it holds at most maxBytes (the limit of its
// kind, see FileLimits): a larger one throws FileTooLarge naming the file
// before it is read; any other failure to read throws TextError naming it.
std::optional<std::string> readWholeFile(const FolderFile& file, std::uint64_t maxBytes);

// At most the first maxBytes bytes of the file (fewer when it is shorter),
// or nothing when no file of that name exists; other failures as above.
std::optional<std::string> readFileHead(const FolderFile& file, std::size_t maxBytes);

// Parses ISO-8859-1 bytes read from path, expanding entity references. A
// text child made of blanks alone is kept, so a value of spaces reads back.
// Throws TextError naming the file and the place of the fault.
void parseXmlFile(pugi::xml_document& doc, const std::string& bytes, const std::string& path);

// Starts a document with the ISO-8859-1 declaration.
void startXmlDocument(pugi::xml_document& doc);

// The document as text of that encoding, indented with indent.
std::string xmlText(const pugi::xml_document& doc, const char* indent, unsigned format, pugi::xml_encoding encoding);

// Writes the document as ISO-8859-1, tab-indented, replacing the file whole.
void saveXmlFile(const pugi::xml_document& doc, const FolderFile& file);
// The text saveXmlFile writes: tab-indented ISO-8859-1.
std::string xmlFileText(const pugi::xml_document& doc);

// The error of a file whose content cannot be understood.
[[noreturn]] void throwBadFile(const std::string& path, const std::string& what);
