#include "tools/ecgrecording/WfdbRecord.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

struct SignalSpec {
    std::string file;
    double gain = 200.0;
    long baseline = 0;
    std::string name;
};

// "gain[(baseline)][/units]"; a missing baseline is the ADC zero.
void parseGain(const std::string& field, SignalSpec& spec, bool& hasBaseline)
{
    std::string gain = field.substr(0, field.find('/'));
    hasBaseline = false;
    if (const auto open = gain.find('('); open != std::string::npos) {
        spec.baseline = std::stol(gain.substr(open + 1));
        hasBaseline = true;
        gain.resize(open);
    }
    spec.gain = std::stod(gain);
    if (spec.gain == 0.0)
        spec.gain = 200.0;  // WFDB's default for an unspecified gain
}

} // namespace

WfdbRecord WfdbRecord::load(const std::string& basePath)
{
    std::ifstream header(basePath + ".hea");
    if (!header)
        throw std::runtime_error("cannot open the record header " + basePath + ".hea");

    WfdbRecord record;
    std::vector<SignalSpec> specs;
    std::size_t signalCount = 0;
    bool recordLineSeen = false;
    std::string line;
    while (std::getline(header, line)) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();  // headers written on Windows end their lines with CR
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        if (!recordLineSeen) {
            std::string name, rate;
            fields >> name >> signalCount >> rate >> record.count_;
            if (!fields)
                throw std::runtime_error("malformed record line in " + basePath + ".hea");
            record.rate_ = static_cast<int>(std::stod(rate.substr(0, rate.find('/'))));
            recordLineSeen = true;
            continue;
        }
        if (specs.size() == signalCount)
            break;
        SignalSpec spec;
        std::string format, gain;
        long resolution = 0, adcZero = 0, initial = 0, checksum = 0, blockSize = 0;
        fields >> spec.file >> format >> gain >> resolution >> adcZero >> initial >> checksum >> blockSize;
        if (!fields)
            throw std::runtime_error("malformed signal line in " + basePath + ".hea");
        std::getline(fields >> std::ws, spec.name);
        if (format != "16")
            throw std::runtime_error("signal storage format " + format + " is not supported");
        bool hasBaseline = false;
        parseGain(gain, spec, hasBaseline);
        if (!hasBaseline)
            spec.baseline = adcZero;
        specs.push_back(spec);
    }
    if (!recordLineSeen || specs.size() != signalCount || record.rate_ <= 0)
        throw std::runtime_error("incomplete record header " + basePath + ".hea");

    // Signals stored in one file are interleaved sample by sample in header order.
    std::map<std::string, std::vector<std::size_t>> signalsOfFile;
    for (std::size_t s = 0; s < specs.size(); ++s)
        signalsOfFile[specs[s].file].push_back(s);

    record.millivolts_.assign(specs.size(), std::vector<double>(record.count_));
    for (const auto& [file, members] : signalsOfFile) {
        std::ifstream data(folderOf(basePath) + file, std::ios::binary);
        if (!data)
            throw std::runtime_error("cannot open the signal file " + folderOf(basePath) + file);
        std::vector<unsigned char> bytes(record.count_ * members.size() * 2);
        data.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (static_cast<std::size_t>(data.gcount()) != bytes.size())
            throw std::runtime_error("the signal file " + file + " is shorter than its header says");
        std::size_t at = 0;
        for (std::size_t i = 0; i < record.count_; ++i) {
            for (std::size_t s : members) {
                const auto adu = static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
                at += 2;
                record.millivolts_[s][i] = static_cast<double>(
                    static_cast<long double>(adu - specs[s].baseline) / specs[s].gain);
            }
        }
    }
    for (const auto& spec : specs)
        record.names_.push_back(spec.name);
    return record;
}

const std::vector<double>& WfdbRecord::signal(const std::string& name) const
{
    const std::string wanted = lowered(name);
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
    for (const char* lead : leads)
        result.push_back(signal(lead));
    return result;
}
