/*
 * Converts a WFDB record into one millivolt vector per signal and finds signals by lead name. load
 * reads the record through the WFDB reader, requires a whole, positive sample rate, converts each
 * signal's samples with the acquisition scale and keeps its description as its name. signal and
 * twelveLeads then look those names up without regard to case.
 */
#include "tools/ecgrecording/WfdbRecord.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "tools/qrseval/AcquisitionScale.h"
#include "tools/qrseval/Wfdb.h"

namespace {

std::string lowered(std::string text)
{
    // Each byte goes through unsigned char because std::tolower on a negative char is undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

WfdbRecord WfdbRecord::load(const std::string& basePath)
{
    const wfdb::Record source = wfdb::readRecord(basePath, false);
    WfdbRecord record;
    record.rate_ = static_cast<int>(source.rate());
    // Narrowing to int and comparing back rejects a fractional rate: 360.5 becomes 360, which
    // differs, so it throws.
    if (record.rate_ <= 0 || record.rate_ != source.rate())
        throw std::runtime_error("the record " + basePath + " does not run at a whole number of samples a second");
    record.count_ = static_cast<std::size_t>(source.length());
    for (std::size_t s = 0; s < source.samples.size(); ++s) {
        const auto& signalSpec = source.header.signals[s];
        std::vector<double> millivolts;
        millivolts.reserve(source.samples[s].size());
        for (int adu : source.samples[s])
            millivolts.push_back(static_cast<double>(acquisition_scale::toMillivolts(adu, signalSpec)));
        record.millivolts_.push_back(std::move(millivolts));
        // Names and samples are pushed together, so index s means the same signal in both.
        record.names_.push_back(signalSpec.description);
    }
    return record;
}

const std::vector<double>& WfdbRecord::signal(const std::string& name) const
{
    const std::string wanted = lowered(name);
    // When two signals share a name apart from case, the first one wins.
    for (std::size_t s = 0; s < names_.size(); ++s)
        if (lowered(names_[s]) == wanted)
            return millivolts_[s];
    throw std::runtime_error("the record has no signal named " + name);
}

std::vector<std::vector<double>> WfdbRecord::twelveLeads() const
{
    static const char* const leads[] = {"i", "ii", "iii", "avr", "avl", "avf",
                                        "v1", "v2", "v3", "v4", "v5", "v6"};
    std::vector<std::vector<double>> result;
    // Each lead is copied out; a record lacking any of the twelve throws from signal.
    for (const char* lead : leads)
        result.push_back(signal(lead));
    return result;
}
