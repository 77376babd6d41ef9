#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Records of the database's lists, owned by the database and lent to the
// dialogs by reference, which edit them in place and then save.

// One risk factor of a patient. A state of 0 means yes; any other value no
// (built-in entries hold -1). The fifteenth entry of a list is the pacemaker.
struct RiskFactorData {
    std::string name;
    std::int32_t state = -1;
    std::string comment;
};

// One report letterhead. printSign and selected hold "true" or "false".
struct HeadingData {
    std::string name;
    std::string department;
    std::string logo;
    std::string sign;
    std::string printSign;
    std::string data0;
    std::string data1;
    std::string selected;
    bool operator==(const HeadingData&) const = default;
};

// One acquisition screen template, a flag per channel of the 13-channel
// acquisition frame in frame order.
struct AcqTemplateData {
    static constexpr int channelCount = 13;
    std::string name;
    bool ClearLead[channelCount] = {};
    bool ShowLead_1[channelCount] = {};
    bool ShowLead_2[channelCount] = {};
    bool UseMonitor2 = false;
    bool Selected = false;
    bool operator==(const AcqTemplateData&) const = default;
};

// One colour group: lines "name=value", the value a colour as a decimal
// integer with red in the low byte, green in the next and blue in the third.
struct EcgColorData {
    std::string name;
    std::vector<std::string> colorBase;
    std::vector<std::string> colorClass;
    std::vector<std::string> colorPoint;
    std::vector<std::string> colorMonitor;
    bool selected = false;
    bool operator==(const EcgColorData&) const = default;
};
