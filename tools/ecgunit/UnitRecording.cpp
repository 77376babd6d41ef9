/*
 * Builds the table of wire codes and heart rates that the emulator plays. It comes either from
 * given vectors or from a WFDB record resampled to the unit's 800 frames a second.
 */
#include "tools/ecgunit/UnitRecording.h"

#include <algorithm>
#include <stdexcept>

#include "tools/ecgrecording/HeartRateTrack.h"
#include "tools/ecgrecording/LoopResampler.h"
#include "tools/ecgrecording/WfdbRecord.h"
#include "tools/ecgunit/UnitProtocol.h"
#include "tools/qrseval/AcquisitionScale.h"

UnitRecording::UnitRecording(std::vector<Codes> codes, std::vector<int> heartRate)
    : codes_(std::move(codes)), heartRate_(std::move(heartRate))
{
    // codesAt and heartRateAt index modulo these sizes, so an empty table would divide by zero.
    if (codes_.empty() || heartRate_.size() != codes_.size())
        throw std::invalid_argument("a unit recording needs codes and a heart rate for every sample");
}

UnitRecording UnitRecording::fromRecord(const std::string& basePath)
{
    const WfdbRecord record = WfdbRecord::load(basePath);
    std::vector<std::vector<double>> leads = record.twelveLeads();
    for (auto& lead : leads)
        lead = resampleLooped(lead, record.sampleRate(), unitprotocol::kFramesPerSecond);
    if (leads[0].empty())
        throw std::runtime_error("the record " + basePath + " holds no samples");

    const HeartRateTrack heartRate(leads, unitprotocol::kFramesPerSecond);
    std::vector<Codes> codes(leads[0].size());
    std::vector<int> bpm(leads[0].size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        for (std::size_t lead = 0; lead < 12; ++lead)
            codes[i][lead] = acquisition_scale::toCode(leads[lead][i]) + unitprotocol::kCodeOffset;
        // Capped so that the rate fits the trailer's 12 bits.
        bpm[i] = std::min(heartRate.bpmAt(i), unitprotocol::kMaxCode);
    }
    return UnitRecording(std::move(codes), std::move(bpm));
}
