#include "study/TXmlFileErgoReportData.h"

#include "platform/AtomicFile.h"
#include "platform/TextError.h"
#include "study/FileLimits.h"
#include "study/SizeCheckedText.h"
#include "study/StudyFileAccess.h"
#include "study/XmlFile.h"

namespace {

// The element's text: its text children joined.
std::string textOf(const pugi::xml_node& element)
{
    std::string text;
    for (pugi::xml_node child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    return text;
}

void appendEntries(pugi::xml_node root, const char* name, const std::map<std::string, std::string>& entries)
{
    for (const auto& [key, value] : entries) {
        pugi::xml_node element = root.append_child(name);
        element.append_attribute("key") = key.c_str();
        element.append_child(pugi::node_pcdata).set_value(value.c_str());
    }
}

} // namespace

TXmlFileErgoReportData::TXmlFileErgoReportData(const FolderFile& file, int mode, StudyFileAccess* access)
    : fileName(file.path()), file(file), access(access)
{
    for (const auto& [key, value] : getBuiltInOptions())
        builtInDefaults.emplace(key, value);
    if (mode != 0)
        writeFile();
    else
        readFile();
}

bool TXmlFileErgoReportData::hasUserData(const std::string& key) const
{
    return userData.count(key) != 0;
}

std::string TXmlFileErgoReportData::getUserData(const std::string& key)
{
    return userData[key];
}

void TXmlFileErgoReportData::setUserData(const std::string& key, const std::string& text)
{
    userData[key] = text;
}

void TXmlFileErgoReportData::eraseUserData(const std::string& key)
{
    userData.erase(key);
}

std::string TXmlFileErgoReportData::getDefaultOption(const std::string& key) const
{
    auto it = builtInDefaults.find(key);
    return it == builtInDefaults.end() ? std::string() : it->second;
}

std::string TXmlFileErgoReportData::getOption(const std::string& key) const
{
    auto it = options.find(key);
    return it == options.end() ? getDefaultOption(key) : it->second;
}

void TXmlFileErgoReportData::setOption(const std::string& key, const std::string& text)
{
    options[key] = text;
}

void TXmlFileErgoReportData::save()
{
    writeFile();
}

void TXmlFileErgoReportData::readFile()
{
    std::optional<std::string> bytes = readWholeFile(file, FileLimits::reportFile);
    if (!bytes)
        return;
    if (bytes->empty()) {
        // A file of zero bytes becomes an empty report (nothing has been read
        // yet, so that is what is written) and is then read as such; a study
        // this process does not own keeps it as it is: a read never takes a
        // study over.
        if (access && !access->ownsFiles())
            return;
        writeFile();
        bytes = readWholeFile(file, FileLimits::reportFile);
        if (!bytes)
            return;
    }
    // A file that starts with a zero byte was never completed: it is left
    // unread and unchanged until the next save replaces it.
    if (!bytes->empty() && (*bytes)[0] == '\0')
        return;

    pugi::xml_document doc;
    parseXmlFile(doc, *bytes, fileName);
    pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "ergoReport")
        throwBadFile(fileName, "the root element is not <ergoReport>");
    std::map<std::string, std::string> readUserData;
    std::map<std::string, std::string> readOptions;
    for (pugi::xml_node element : root.children()) {
        if (element.type() != pugi::node_element)
            continue;
        pugi::xml_attribute key = element.attribute("key");
        if (!key)
            continue;
        std::string name = element.name();
        if (name == "userData")
            readUserData[key.value()] = textOf(element);
        else if (name == "option")
            readOptions[key.value()] = textOf(element);
    }
    userData = std::move(readUserData);
    options = std::move(readOptions);
}

void TXmlFileErgoReportData::writeFile() const
{
    pugi::xml_document doc;
    startXmlDocument(doc);
    pugi::xml_node root = doc.append_child("ergoReport");
    appendEntries(root, "userData", userData);
    appendEntries(root, "option", options);
    // Texts read from a file grow when written escaped (a text of '&' or
    // '>' kept as CDATA or bare in the file takes four or five times its
    // bytes): never past what the reader takes.
    const std::string text = sizeCheckedText(
        xmlFileText(doc), FileLimits::reportFile, 0,
        "No se guardó nada: el archivo de datos y opciones del informe '%s' pasaría de %s MiB, lo más que el "
        "programa le deja alcanzar. Acorte los datos del informe y vuelva a intentarlo.",
        fileName);
    if (access)
        access->replaceFile(file, text);
    else
        writeFileAtomically(file, text);
}
