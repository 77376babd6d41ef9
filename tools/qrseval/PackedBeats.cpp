/*
 * Writes each beat the list can return to a .beats file as fixed-size packed records. One buffer
 * is reused for every record, and the channel count comes from the list's signal, or is 0 when the
 * list has none.
 */
#include "tools/qrseval/PackedBeats.h"

#include "analysis/PackedBeatRecord.h"
#include "platform/TextError.h"
#include "signal/TBeat.h"
#include "signal/TBeatList.h"
#include "signal/TSignal.h"

#include <fstream>
#include <vector>

namespace packed_beats {

std::string write(const std::string& folder, const std::string& recordName, TBeatList& beats) {
    const std::string path = (folder.empty() || folder.back() == '/' ? folder : folder + "/") + recordName + ".beats";
    // trunc replaces any existing file of the same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw TextError(path + ": cannot create the file");
    const int channels = beats.getSignal() ? beats.getSignal()->getChannelCount() : 0;
    std::vector<unsigned char> record(static_cast<size_t>(PackedBeatRecord::size(channels)));
    TBeat beat;
    for (int i = 0; i < beats.getCount(); ++i) {
        // A beat that getBeat cannot return is left out of the file.
        if (!beats.getBeat(i, beat)) continue;
        PackedBeatRecord::pack(beat, channels, PackedBeatRecord::FileAbsentSTSlope, record.data());
        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }
    // Closing before the check makes a failed final flush show up as a write error.
    out.close();
    if (!out) throw TextError(path + ": write error");
    return path;
}

}  // namespace packed_beats
