#pragma once
#include <map>
#include <string>

#include "platform/FolderFile.h"
#include "study/TErgoReportData.h"

class StudyFileAccess;

// Report data kept in an ISO-8859-1 XML file: a study's .report file, or the
// database's default report options. Built-in defaults are never written.
class TXmlFileErgoReportData : public TErgoReportData {
public:
    // mode 0 reads the file (a missing one gives no options and no user
    // data); any other mode writes an empty report at once. A file that
    // cannot be read or understood throws TextError naming it and is left as
    // it was.
    // Given a study's access, the file is written through it, which refuses
    // it for a study this process may not write.
    TXmlFileErgoReportData(const FolderFile& file, int mode, StudyFileAccess* access = nullptr);
    // Does not write: changes reach the file only through save().
    ~TXmlFileErgoReportData() override = default;

    bool hasUserData(const std::string& key) const override;
    std::string getUserData(const std::string& key) override;
    void setUserData(const std::string& key, const std::string& text) override;
    void eraseUserData(const std::string& key) override;
    std::string getDefaultOption(const std::string& key) const override;
    std::string getOption(const std::string& key) const override;
    void setOption(const std::string& key, const std::string& text) override;
    // Throws TextError with why when the study's access refuses it.
    void save() override;

    const std::string& getFileName() const { return fileName; }

private:
    void readFile();
    void writeFile() const;

    std::string fileName;
    // Read and written through its folder (see FolderFile).
    FolderFile file;
    std::map<std::string, std::string> userData;
    std::map<std::string, std::string> options; // set explicitly
    std::map<std::string, std::string> builtInDefaults;
    StudyFileAccess* access;
};
