/*
 * Reads a record with its annotations, turns each lead into acquisition-scale codes cut to the
 * first `seconds`, and keeps only the beat annotations inside that stretch.
 */
#include "RecordLoader.h"

#include <algorithm>

#include "tools/qrseval/AcquisitionScale.h"
#include "tools/qrseval/Wfdb.h"

LoadedRecord loadRecordCodes(const std::string& recordPath, double seconds)
{
    wfdb::Record record = wfdb::readRecord(recordPath, true);
    LoadedRecord out;
    out.rate = static_cast<int>(record.rate());
    // The cut never passes the record's end: for example, 60 s at 250 Hz asks for 15000 samples,
    // or fewer if the record is shorter.
    const long long samples = std::min<long long>(static_cast<long long>(seconds * out.rate), record.length());
    for (size_t s = 0; s < record.samples.size(); ++s) {
        std::vector<short> codes = acquisition_scale::toCodes(record.samples[s], record.header.signals[s]);
        codes.resize(static_cast<size_t>(samples));
        out.codes.push_back(std::move(codes));
        out.names.push_back(record.header.signals[s].description);
    }
    for (const wfdb::Annotation& a : record.annotations)
        if (wfdb::isBeat(a.code) && a.time < samples) {
            out.beatTimes.push_back(static_cast<double>(a.time) / out.rate);
            out.beatCodes.push_back(a.code);
        }
    return out;
}
