#include "study/XmlFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/TextError.h"

namespace {

class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

} // namespace

void throwBadFile(const std::string& path, const std::string& what)
{
    throw TextError("error reading file '" + path + "': " + what);
}

std::optional<std::string> readWholeFile(const std::string& path)
{
    return readFileHead(path, std::string().max_size());
}

std::optional<std::string> readFileHead(const std::string& path, std::size_t maxBytes)
{
    // Non-blocking, so that a FIFO in place of the file cannot hold the
    // open; only a regular file is read (a device such as /dev/zero would
    // read without end).
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throwBadFile(path, std::strerror(errno));
    }
    std::string bytes;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        throwBadFile(path, !known ? std::strerror(err) : S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    char buffer[65536];
    while (bytes.size() < maxBytes) {
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - bytes.size()));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            throwBadFile(path, std::strerror(err));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void parseXmlFile(pugi::xml_document& doc, const std::string& bytes, const std::string& path)
{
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

void saveXmlFile(const pugi::xml_document& doc, const std::string& path)
{
    writeFileAtomically(path, xmlText(doc, "\t", pugi::format_default, pugi::encoding_latin1));
}
