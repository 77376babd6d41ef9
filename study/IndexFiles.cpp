/*
 * Reads and writes the database's XML index files (studies, patients) and list files, all stored
 * as Latin-1. Loading reads the whole file within a size limit; a file that does not parse has a
 * copy kept aside, and a list file is then rebuilt from the elements closed before the point where
 * the parse failed and written back. Writing builds a document under a root with a version, checks
 * the text against the index or list size limit (given the size of what it replaces), and writes
 * it atomically.
 */
#include "study/IndexFiles.h"

#include <cstring>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/Cp1252.h"
#include "platform/TextError.h"
#include "study/DatabaseTrace.h"
#include "study/FileLimits.h"
#include "study/FixedText.h"
#include "study/SizeCheckedText.h"
#include "study/StudyXml.h"
#include "study/XmlFile.h"

pugi::xml_parse_result parseIndexDocument(const std::string& bytes, pugi::xml_document& doc)
{
    // parse_ws_pcdata_single keeps text made only of blanks when it is an element's only child, so
    // a field of blanks reads back as blanks rather than as nothing.
    return doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                           pugi::encoding_latin1);
}

namespace {

// The file's bytes parsed into doc: nothing when it is missing, null when
// they do not parse, after a copy of them was kept aside.
std::optional<pugi::xml_document*> loadKeepingDamaged(const FolderFile& file, pugi::xml_document& doc,
                                                      std::optional<std::string>& bytes, std::uint64_t maxBytes)
{
    bytes = readWholeFile(file, maxBytes);
    if (!bytes)
        return std::nullopt;
    // The bytes stay in the caller's optional even when the parse fails, so loadListFile can
    // recover from them.
    pugi::xml_parse_result r = parseIndexDocument(*bytes, doc);
    if (r)
        return &doc;
    // A failure to keep the copy is only traced: the caller still gets null and carries on.
    try {
        traceDatabase("el archivo " + file.path() + " no es XML válido (" + r.description() + "), se guarda como " +
                      keepDamagedCopy(file, *bytes));
    } catch (const TextError& e) {
        // A folder that cannot be written keeps the file as it is anyway.
        traceDatabase(e.what());
    }
    return nullptr;
}

// Whether the element of the parsed text was closed before end, where the
// parse failed: its start tag ends with "/>", or its end tag comes before.
bool closedBefore(const std::string& text, pugi::xml_node element, std::size_t end)
{
    // The start tag's '>' is sought from the element's offset in text. A '>' at or past end means
    // the tag itself was cut off by the failed parse.
    const std::size_t tagEnd = text.find('>', static_cast<std::size_t>(element.offset_debug()));
    if (tagEnd == std::string::npos || tagEnd >= end)
        return false;
    if (text[tagEnd - 1] == '/')
        return true;
    const std::string close = std::string("</") + element.name();
    // A close tag counts only when followed by '>' or a blank, so "</study" inside "</studyTable"
    // is passed over; its '>' must also lie before end.
    for (std::size_t at = text.find(close, tagEnd); at != std::string::npos && at + close.size() < end;
         at = text.find(close, at + 1)) {
        const char next = text[at + close.size()];
        if (next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n')
            return text.find('>', at) < end;
    }
    return false;
}

// Copies into to the elements below from that were closed before end: each
// whole at the depth of the records, and an unclosed one above it with
// what of it was closed.
void copyClosed(const std::string& text, pugi::xml_node from, pugi::xml_node to, int depth, std::size_t end)
{
    // depth counts the levels left down to the records. Traced with depth 2: a closed child is
    // copied whole; an unclosed one is copied as its name and attributes, and its children are
    // walked at depth 1, where only closed ones are copied and unclosed ones dropped.
    for (pugi::xml_node child = from.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (closedBefore(text, child, end)) {
            to.append_copy(child);
        } else if (depth > 1) {
            pugi::xml_node part = to.append_child(child.name());
            for (pugi::xml_attribute a : child.attributes())
                part.append_copy(a);
            copyClosed(text, child, part, depth - 1, end);
        }
    }
}

} // namespace

std::string checkedIndexText(const std::string& name, std::string text, std::uint64_t replaced)
{
    // The message names the file and the limit in MiB; which text is used depends only on whether
    // name is "PATIENTS".
    const char* message =
        name == "PATIENTS"
            ? "No se guardó nada: la lista de pacientes de la base de datos (%s) pasaría de %s MiB, lo más que el "
              "programa le deja alcanzar. Elimine los pacientes que ya no tengan estudios, o archive los estudios "
              "antiguos y elimínelos con sus pacientes, y vuelva a intentarlo."
            : "No se guardó nada: la lista de estudios de la base de datos (%s) pasaría de %s MiB, lo más que el "
              "programa le deja alcanzar. Archive los estudios antiguos, elimínelos de la base de datos y vuelva a "
              "intentarlo.";
    return sizeCheckedText(std::move(text), FileLimits::indexFile, replaced, message, name);
}

std::string checkedListText(const FolderFile& file, std::string text)
{
    return sizeCheckedText(std::move(text), FileLimits::listFile, storedSize(file),
                           "No se guardó nada: el archivo '%s' de la base de datos pasaría de %s MiB, lo más que el "
                           "programa le deja alcanzar. Quite de esa lista las entradas que ya no use y vuelva a intentarlo.",
                           file.path());
}

void saveListFile(const pugi::xml_document& doc, const FolderFile& file)
{
    writeFileAtomically(file, checkedListText(file, xmlFileText(doc)));
}

std::optional<pugi::xml_document*> loadIndexFile(const FolderFile& file, pugi::xml_document& doc)
{
    // The bytes are dropped here: a damaged index file gives null and is not recovered.
    std::optional<std::string> bytes;
    return loadKeepingDamaged(file, doc, bytes, FileLimits::readable(FileLimits::indexFile));
}

bool loadListFile(const FolderFile& file, const char* root, pugi::xml_document& doc, int recordDepth)
{
    std::optional<std::string> bytes;
    // False only when the file is missing. A file that parsed or was recovered gives true, even
    // when nothing could be recovered.
    const std::optional<pugi::xml_document*> loaded = loadKeepingDamaged(file, doc, bytes, FileLimits::readable(FileLimits::listFile));
    if (!loaded)
        return false;
    if (*loaded)
        return true;
    // Parsed again as the text it holds, so that where each element starts
    // and where the parse failed are places of one text.
    const std::string text = utf8FromLatin1(*bytes);
    pugi::xml_document damaged;
    const pugi::xml_parse_result r = damaged.load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
    // The document is started afresh. Records are copied only when the damaged text's root has the
    // expected name; otherwise the file is rewritten with an empty root.
    doc.reset();
    pugi::xml_node recovered = startIndexDocument(doc, root);
    if (std::strcmp(damaged.document_element().name(), root) == 0)
        copyClosed(text, damaged.document_element(), recovered, recordDepth, static_cast<std::size_t>(r.offset));
    // As with the damaged copy, a rewrite that fails is only traced, and the recovered records are
    // still used in memory.
    try {
        saveListFile(doc, file);
        traceDatabase("el archivo " + file.path() + " se reescribe con los registros que se pudieron leer");
    } catch (const TextError& e) {
        traceDatabase(e.what());
    }
    return true;
}

bool readIndexRecord(const std::string& fileName, const std::function<void()>& read)
{
    // Only a TextError skips the record; any other exception goes on to the caller.
    try {
        read();
        return true;
    } catch (const TextError& e) {
        traceDatabase("registro omitido en " + fileName + ": " + e.what());
        return false;
    }
}

std::string childText(pugi::xml_node e, const char* name)
{
    // find_node searches the whole subtree depth-first, so a matching element nested deeper is
    // found when no direct child has the name; the first found in document order wins. An empty
    // string is returned when there is none.
    pugi::xml_node n = e.find_node([name](pugi::xml_node c) {
        return c.type() == pugi::node_element && std::strcmp(c.name(), name) == 0;
    });
    return n ? n.child_value() : std::string();
}

void addText(pugi::xml_node e, const char* name, const std::string& text)
{
    e.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

pugi::xml_node startIndexDocument(pugi::xml_document& doc, const char* root)
{
    startXmlDocument(doc);
    pugi::xml_node r = doc.append_child(root);
    r.append_attribute("version") = "1";
    return r;
}

std::string studyIndexText(const std::vector<TErgoDatabase::StudyData>& table, std::uint64_t replaced,
                           const TErgoDatabase::StudyData* added)
{
    pugi::xml_document doc;
    pugi::xml_node root = startIndexDocument(doc, "studyTable");
    const auto write = [&](const TErgoDatabase::StudyData& data) {
        pugi::xml_node e = root.append_child("study");
        StudyXml::writeStudyData(e, data);
        // The protocol type is written without the blanks that pad its fixed-width field.
        e.append_child("protocol").append_attribute("type") = trimmedText(fieldText(data.protocolType)).c_str();
    };
    for (const TErgoDatabase::StudyData& data : table)
        write(data);
    // The added record is written after the table, so the size check covers it before anything is
    // stored.
    if (added)
        write(*added);
    return checkedIndexText("STUDIES", xmlFileText(doc), replaced);
}

std::string patientIndexText(const std::vector<TErgoDatabase::PatientData>& table, std::uint64_t replaced,
                             const TErgoDatabase::PatientData* added)
{
    pugi::xml_document doc;
    pugi::xml_node root = startIndexDocument(doc, "patientTable");
    for (const TErgoDatabase::PatientData& data : table)
        StudyXml::writePatientData(root.append_child("patient"), data);
    if (added)
        StudyXml::writePatientData(root.append_child("patient"), *added);
    return checkedIndexText("PATIENTS", xmlFileText(doc), replaced);
}

void writeStudyIndex(const FolderFile& file, const std::vector<TErgoDatabase::StudyData>& table)
{
    // The file's stored size is passed as the size this text replaces.
    writeFileAtomically(file, studyIndexText(table, storedSize(file)));
}

void writePatientIndex(const FolderFile& file, const std::vector<TErgoDatabase::PatientData>& table)
{
    writeFileAtomically(file, patientIndexText(table, storedSize(file)));
}
