#pragma once
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <sys/types.h>

#include <zip.h>

#include "platform/Descriptor.h"
#include "platform/FolderFile.h"

// The file a new archive is written to, as libzip's source of a new
// archive: libzip writes a temporary beside the target under the name every
// write of this system gives its temporaries ("<name>.tmp-<pid>-<n>"), made
// with the mode of the archive it replaces (a new one has the mode the umask
// allows), and the commit renames it over the target in one step. A process
// killed while it writes leaves that temporary; the next archive made at the
// same target removes the temporaries of that name whose process is gone,
// and no other file of the folder (a folder of the user's holds other
// programs' files).
class ZipTarget {
public:
    explicit ZipTarget(const FolderFile& target);
    ZipTarget(const ZipTarget&) = delete;
    ZipTarget& operator=(const ZipTarget&) = delete;
    ~ZipTarget();

    // Why the archive could not be written, naming it and what to do (an
    // ArchiveError); null while nothing failed.
    const std::exception_ptr& failure() const { return why; }

    // libzip's callback (zip_source_function_create), data being the target.
    static zip_int64_t call(void* data, void* buffer, zip_uint64_t length, zip_source_cmd_t command);

private:
    // Tells libzip (-1) and keeps why, in the user's words (message: one of
    // the catalogue, naming the archive and then the folder), the first time.
    zip_int64_t failed(zip_int32_t code, const char* message, const std::string& what);
    std::string folderPath() const;
    zip_int64_t beginWrite();
    zip_int64_t write(const void* buffer, zip_uint64_t length);
    zip_int64_t seekWrite(const void* args, zip_uint64_t length);
    zip_int64_t commitWrite();
    void dropTemporary();
    // The permission bits of the regular file the archive replaces, now.
    std::optional<mode_t> replacedMode() const;

    FolderFile target;
    // The target's folder from the write's start on: the temporary is made
    // and renamed in that folder.
    Descriptor folder;
    std::string temporary;
    Descriptor file;
    std::uint64_t position = 0;
    std::uint64_t size = 0;
    zip_error_t error;
    std::exception_ptr why;
};
