#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/FolderFile.h"
#include "study/TErgoEventList.h"

class StudyFileAccess;

// The event list kept in a study's .events file (ISO-8859-1 XML). A save
// whose text its reader would refuse (FileLimits::eventFile) is refused
// before anything is written, saying what to shorten.
class TXmlFileErgoEventList : public TErgoEventList {
public:
    // mode 0 reads the file (a missing file is an empty list), mode 1 writes
    // the empty list at once, any other mode does neither. A file that cannot
    // be read or understood throws TextError naming it; the file is left as
    // it was. Given a study's access, the file is written through it.
    TXmlFileErgoEventList(TSignal* signal, const FolderFile& file, int mode,
                          StudyFileAccess* access = nullptr);
    // Writes the file; a failure is traced, never thrown.
    ~TXmlFileErgoEventList() override;
    TXmlFileErgoEventList(const TXmlFileErgoEventList&) = delete;
    TXmlFileErgoEventList& operator=(const TXmlFileErgoEventList&) = delete;

    std::int32_t getCount() const override;
    TErgoEvent* getEvent(std::int32_t index) const override;
    TErgoEvent* addEvent() override;
    void removeEvent(std::int32_t index) override;
    void save() override;

    const std::string& getFileName() const { return fileName; }
    // The destructor then leaves the file as it is: for a study whose open
    // failed, whose files must stay as they were found.
    void discardChanges() { discarded = true; }

private:
    void readFile();
    void writeFile() const;

    TSignal* signal; // not owned
    std::string fileName;
    // Read and written through its folder (see FolderFile).
    FolderFile file;
    StudyFileAccess* access; // not owned
    std::vector<std::unique_ptr<TErgoEvent>> events;
    bool discarded = false;
};
