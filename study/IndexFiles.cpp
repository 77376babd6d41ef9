#include "study/IndexFiles.h"

#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/TextError.h"
#include "study/DatabaseTrace.h"
#include "study/FixedText.h"
#include "study/StudyXml.h"
#include "study/XmlFile.h"

pugi::xml_parse_result parseIndexDocument(const std::string& bytes, pugi::xml_document& doc)
{
    return doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                           pugi::encoding_latin1);
}

std::optional<pugi::xml_document*> loadIndexFile(const std::string& fileName, pugi::xml_document& doc)
{
    std::optional<std::string> bytes = readWholeFile(fileName);
    if (!bytes)
        return std::nullopt;
    pugi::xml_parse_result r = parseIndexDocument(*bytes, doc);
    if (r)
        return &doc;
    try {
        traceDatabase("el archivo " + fileName + " no es XML válido (" + r.description() + "), se guarda como " +
                      keepDamagedCopy(fileName, *bytes));
    } catch (const TextError& e) {
        // A folder that cannot be written keeps the file as it is anyway.
        traceDatabase(e.what());
    }
    return nullptr;
}

bool readIndexRecord(const std::string& fileName, const std::function<void()>& read)
{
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

IndexStamp IndexStamp::of(const std::string& fileName)
{
    IndexStamp stamp;
    struct stat st;
    if (::lstat(fileName.c_str(), &st) != 0)
        return stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.changed = st.st_ctim;
    stamp.modified = st.st_mtim;
    return stamp;
}

bool IndexStamp::operator==(const IndexStamp& other) const
{
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return device == other.device && inode == other.inode && size == other.size && same(changed, other.changed) &&
           same(modified, other.modified);
}

void writeStudyIndex(const std::string& fileName, const std::vector<TErgoDatabase::StudyData>& table)
{
    pugi::xml_document doc;
    pugi::xml_node root = startIndexDocument(doc, "studyTable");
    for (const TErgoDatabase::StudyData& data : table) {
        pugi::xml_node e = root.append_child("study");
        StudyXml::writeStudyData(e, data);
        e.append_child("protocol").append_attribute("type") = trimmedText(fieldText(data.protocolType)).c_str();
    }
    saveXmlFile(doc, fileName);
}

void writePatientIndex(const std::string& fileName, const std::vector<TErgoDatabase::PatientData>& table)
{
    pugi::xml_document doc;
    pugi::xml_node root = startIndexDocument(doc, "patientTable");
    for (const TErgoDatabase::PatientData& data : table)
        StudyXml::writePatientData(root.append_child("patient"), data);
    saveXmlFile(doc, fileName);
}
