#pragma once
#include <string>
#include <utility>
#include <vector>

// The settings of a study's printed report (options with built-in defaults)
// and free per-study texts that the report code keeps under its own keys.
class TErgoReportData {
public:
    virtual ~TErgoReportData() = default;

    virtual bool hasUserData(const std::string& key) const = 0;
    // A key not held is added with the empty text, which is returned.
    virtual std::string getUserData(const std::string& key) = 0;
    virtual void setUserData(const std::string& key, const std::string& text) = 0;
    virtual void eraseUserData(const std::string& key) = 0;
    // The built-in default, or the empty text for a key outside the table.
    virtual std::string getDefaultOption(const std::string& key) const = 0;
    // The option when set, else its built-in default.
    virtual std::string getOption(const std::string& key) const = 0;
    virtual void setOption(const std::string& key, const std::string& text) = 0;
    virtual void save() = 0;

    // The 33 report options with their built-in defaults, in the fixed order
    // that the options dialog walks and a new study's report data are filled.
    static const std::vector<std::pair<std::string, std::string>>& getBuiltInOptions();
};
