#include "study/TXmlFileErgoEventList.h"

#include "platform/AtomicFile.h"
#include "platform/CNumber.h"
#include "study/FileLimits.h"
#include "study/SizeCheckedText.h"
#include "study/StudyFileAccess.h"
#include "study/XmlFile.h"
#include "trace/Traza.h"

namespace {

std::int32_t readInteger(const pugi::xml_node& element, const char* name, const std::string& path)
{
    pugi::xml_attribute a = element.attribute(name);
    if (!a)
        throwBadFile(path, std::string("<") + element.name() + "> has no \"" + name + "\"");
    std::int32_t value = 0;
    if (!readDecimalInt(a.value(), value))
        throwBadFile(path, std::string("\"") + name + "\" of <" + element.name() + "> is not a decimal integer: \"" +
                               a.value() + "\"");
    return value;
}

} // namespace

TXmlFileErgoEventList::TXmlFileErgoEventList(TSignal* signal, const FolderFile& file, int mode,
                                             StudyFileAccess* access)
    : signal(signal), fileName(file.path()), file(file), access(access)
{
    if (mode == 0)
        readFile();
    else if (mode == 1)
        writeFile();
}

TXmlFileErgoEventList::~TXmlFileErgoEventList()
{
    // The close of a study writes its events. A destructor must not throw:
    // callers learn of write errors from save(), and a failure here goes to
    // the trace log.
    if (discarded)
        return;
    try {
        writeFile();
    } catch (const std::exception& e) {
        Traza::getInstance()->printText(0, std::string("TXmlFileErgoEventList : ") + e.what());
    } catch (...) {
        Traza::getInstance()->printText(0, "TXmlFileErgoEventList : error desconocido al guardar " + fileName);
    }
}

std::int32_t TXmlFileErgoEventList::getCount() const
{
    return static_cast<std::int32_t>(events.size());
}

TErgoEvent* TXmlFileErgoEventList::getEvent(std::int32_t index) const
{
    if (index < 0 || index >= getCount())
        return nullptr;
    return events[static_cast<std::size_t>(index)].get();
}

TErgoEvent* TXmlFileErgoEventList::addEvent()
{
    events.push_back(std::make_unique<TErgoEvent>(getCount(), signal));
    return events.back().get();
}

void TXmlFileErgoEventList::removeEvent(std::int32_t index)
{
    if (index < 0 || index >= getCount())
        return;
    events.erase(events.begin() + index);
}

void TXmlFileErgoEventList::save()
{
    writeFile();
}

void TXmlFileErgoEventList::readFile()
{
    std::optional<std::string> bytes = readWholeFile(file, FileLimits::eventFile);
    if (!bytes)
        return;
    pugi::xml_document doc;
    parseXmlFile(doc, *bytes, fileName);
    pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "ergoEventList")
        throwBadFile(fileName, "the root element is not <ergoEventList>");

    std::int32_t count = readInteger(root, "count", fileName);
    // A count may name events that the file leaves to their defaults, but
    // never more than it could have listed: the shortest element the reader
    // takes, <event index="0" showReport="0"/>, is 32 bytes long. A few
    // more are let through for a short file that lists none. A larger count
    // is corrupt and must not make us allocate it.
    constexpr std::size_t shortestEvent = 32, spareEvents = 16;
    if (count < 0 || static_cast<std::size_t>(count) > bytes->size() / shortestEvent + spareEvents)
        throwBadFile(fileName, "impossible event count " + std::to_string(count) + " for a file of " +
                                   std::to_string(bytes->size()) + " bytes");

    // Build the list aside so that a fault found half-way leaves nothing.
    std::vector<std::unique_ptr<TErgoEvent>> read;
    read.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        read.push_back(std::make_unique<TErgoEvent>(i, signal));

    for (pugi::xml_node element : root.children("event")) {
        std::int32_t index = readInteger(element, "index", fileName);
        if (index < 0 || index >= count)
            throwBadFile(fileName, "event index " + std::to_string(index) + " outside the " + std::to_string(count) +
                                       " events of the list");
        TErgoEvent& e = *read[static_cast<std::size_t>(index)];
        e.setPosition(readCNumber(element.attribute("position").value()));
        e.setDuration(readCNumber(element.attribute("duration").value()));
        e.setDescription(element.attribute("description").value());
        e.setShowReport(readInteger(element, "showReport", fileName) == 1);
    }
    events = std::move(read);
}

void TXmlFileErgoEventList::writeFile() const
{
    pugi::xml_document doc;
    startXmlDocument(doc);
    pugi::xml_node root = doc.append_child("ergoEventList");
    root.append_attribute("count") = std::to_string(events.size()).c_str();
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TErgoEvent& e = *events[i];
        pugi::xml_node element = root.append_child("event");
        element.append_attribute("index") = std::to_string(i).c_str();
        element.append_attribute("position") = formatCNumber("%g", e.getPosition()).c_str();
        element.append_attribute("duration") = formatCNumber("%g", e.getDuration()).c_str();
        element.append_attribute("description") = e.getDescription().c_str();
        element.append_attribute("showReport") = e.getShowReport() ? "1" : "0";
    }
    // Descriptions grow when written escaped ('<' takes four bytes, '&'
    // five): never past what the reader takes.
    const std::string text = sizeCheckedText(
        xmlFileText(doc), FileLimits::eventFile, 0,
        "No se guardó nada: el archivo de eventos del estudio '%s' pasaría de %s MiB, lo más que el programa le "
        "deja alcanzar. Acorte las descripciones de los eventos y vuelva a intentarlo.",
        fileName);
    if (access)
        access->replaceFile(file, text);
    else
        writeFileAtomically(file, text);
}
