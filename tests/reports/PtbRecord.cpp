/*
 * Reads a WFDB record and turns the first `seconds` of each of its twelve leads into
 * acquisition-unit codes; a lead shorter than `seconds * rate` samples keeps only the samples it
 * has.
 */
#include "PtbRecord.h"

#include "tools/ecgrecording/WfdbRecord.h"
#include "tools/qrseval/AcquisitionScale.h"

PtbCodes loadPtbCodes(const std::string& recordPath, double seconds)
{
    const WfdbRecord record = WfdbRecord::load(recordPath);
    PtbCodes out;
    out.rate = record.sampleRate();
    const auto count = static_cast<std::size_t>(seconds * record.sampleRate());
    for (const auto& lead : record.twelveLeads()) {
        std::vector<short> codes;
        for (std::size_t i = 0; i < count && i < lead.size(); ++i)
            codes.push_back(acquisition_scale::toCode(lead[i]));
        out.leads.push_back(std::move(codes));
    }
    return out;
}
