/*
 * Builds the report option table in a fixed order: the fourteen print and full-disclosure
 * settings, one printLead entry per lead, then the three filter switches, each paired with its
 * default text.
 */
#include "study/TErgoReportData.h"

namespace {

constexpr int LEAD_COUNT = 16;

std::vector<std::pair<std::string, std::string>> makeBuiltInOptions()
{
    std::vector<std::pair<std::string, std::string>> options = {
        {"printProtocolTable", "true"},
        {"printSTLevelTable", "true"},
        {"printSTSlopeTable", "true"},
        {"printProtocolGraphic", "true"},
        {"printSTLevelGraphic", "true"},
        {"printSTSlopeGraphic", "true"},
        {"printAveragedBeats", "true"},
        {"printCompleteEvent", "false"},
        {"printFullDisclosure", "false"},
        {"fullDisclosureStartTime", "00:00"},
        {"fullDisclosureEndTime", "00:00"},
        {"fullDisclosureMinutesPerPage", "5"},
        {"fullDisclosurePrintChannelIndex", "0"},
        {"fullDisclosureHeightFactor", "2.5"},
    };
    // Lead numbers run 0 to 15, so the keys go from "printLead(0)" to "printLead(15)", and each
    // one defaults to "true".
    for (int lead = 0; lead < LEAD_COUNT; ++lead)
        options.emplace_back("printLead(" + std::to_string(lead) + ")", "true");
    options.emplace_back("filterLineNotch", "false");
    options.emplace_back("filterLowPass", "true");
    options.emplace_back("filterBaseline", "true");
    return options;
}

} // namespace

const std::vector<std::pair<std::string, std::string>>& TErgoReportData::getBuiltInOptions()
{
    // The table is a function-local static, so it is built on the first call and every later call
    // returns the same vector.
    static const std::vector<std::pair<std::string, std::string>> options = makeBuiltInOptions();
    return options;
}
