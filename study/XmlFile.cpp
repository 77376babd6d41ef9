/*
 * Gathers the helpers for the study's XML files: a read goes through readWholeFile or readFileHead
 * and then parseXmlFile, a write through startXmlDocument and xmlFileText before the file is
 * replaced whole, and every content fault reaches the caller through throwBadFile as a reading
 * StorageError naming the path.
 */
#include "study/XmlFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"

namespace {

// A pugixml writer that appends each chunk it is given, so a document is serialized into memory
// and can be measured before any file is touched.
class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

} // namespace

void throwBadFile(const std::string& path, const std::string& what)
{
    // No system error number applies to a content fault, so 0 is passed along with the
    // description.
    throw StorageError(StorageError::Kind::reading, path, 0, what);
}

std::optional<std::string> readWholeFile(const FolderFile& file, std::uint64_t maxBytes)
{
    return readFolderFile(file, maxBytes);
}

std::optional<std::string> readFileHead(const FolderFile& file, std::size_t maxBytes)
{
    // Through the folder's own descriptor: a FIFO in place of the file
    // cannot hold the open, a device is never read without end, and a link
    // that leads out of the folder is never followed.
    return readFolderFileHead(file, maxBytes);
}

void parseXmlFile(pugi::xml_document& doc, const std::string& bytes, const std::string& path)
{
    // Latin-1 input is converted to UTF-8 as it is parsed; parse_ws_pcdata_single keeps a text
    // node of blanks when it is the element's only child.
    pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(),
                                               pugi::parse_default | pugi::parse_ws_pcdata_single,
                                               pugi::encoding_latin1);
    if (!r)
        throwBadFile(path, std::string("malformed XML (") + r.description() + " at byte " +
                               std::to_string(r.offset) + ")");
}

void startXmlDocument(pugi::xml_document& doc)
{
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "ISO-8859-1";
}

std::string xmlText(const pugi::xml_document& doc, const char* indent, unsigned format, pugi::xml_encoding encoding)
{
    StringWriter out;
    doc.save(out, indent, format, encoding);
    return out.text;
}

void saveXmlFile(const pugi::xml_document& doc, const FolderFile& file)
{
    writeFileAtomically(file, xmlFileText(doc));
}

std::string xmlFileText(const pugi::xml_document& doc)
{
    return xmlText(doc, "\t", pugi::format_default, pugi::encoding_latin1);
}
