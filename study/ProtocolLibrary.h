#pragma once
#include <map>
#include <string>

#include "platform/FolderFile.h"

#include "study/TErgoProtocol.h"

// The named protocols the operator chooses from, kept in the PROTOCOLS file
// of the database folder: root protocolTable with one protocol element per
// protocol, in name order. Names compare byte for byte, so they are
// case-sensitive. One cursor serves the enumeration of names by type.
class ProtocolLibrary {
public:
    ProtocolLibrary() = default;
    ProtocolLibrary(const ProtocolLibrary&) = delete;
    ProtocolLibrary& operator=(const ProtocolLibrary&) = delete;

    // The document written, unchanged, when the file is missing: eleven
    // protocols as ISO-8859-1 bytes.
    static const char* builtInDocument();

    // Empties the library and reads the file, creating it with the built-in
    // document first when it is missing. A file that cannot be read as a
    // library leaves the library empty and is copied aside as
    // "<file>.damaged" at once, so the next write cannot lose it. Throws
    // TextError when the file can neither be read nor created.
    void load(const FolderFile& file);
    // Replaces the file with the library, in name order. Does not move the
    // enumeration cursor.
    void save(const FolderFile& file) const;

    // Copies the protocol of that name into out; false, out untouched, when
    // there is none.
    bool get(const std::string& name, TErgoProtocol& out) const;
    // Stores a copy under the name, which the copy carries as its own name.
    void set(const std::string& name, const TErgoProtocol& protocol);
    void remove(const std::string& name);

    // The names of the protocols of one type (0 treadmill, 1 ergometer,
    // 2 ECG, 3 generic) in name order; null past the last. A name stays
    // valid while its protocol is in the library.
    const char* getFirstName(int protocolType);
    const char* getNextName(int protocolType);

    std::size_t size() const { return protocols.size(); }

private:
    std::map<std::string, TErgoProtocol> protocols;
    std::map<std::string, TErgoProtocol>::iterator cursor = protocols.end();
};
