#pragma once
#include <string>
#include <vector>

// A WFDB record's signals in millivolts, found by lead name: what the unit
// emulator and the demonstration-file maker play. Reading and checking the
// files is the WFDB reader's work (tools/qrseval/Wfdb.h).
class WfdbRecord {
public:
    // basePath is the record path without extension ("…/ptbdb/s0010_re").
    static WfdbRecord load(const std::string& basePath);

    int sampleRate() const { return rate_; }
    std::size_t sampleCount() const { return count_; }
    const std::vector<std::string>& signalNames() const { return names_; }

    // The samples of one signal in millivolts: (adu - baseline) / gain. The
    // name is compared without regard to case; throws when there is none.
    const std::vector<double>& signal(const std::string& name) const;

    // The twelve standard leads in the order I, II, III, aVR, aVL, aVF, V1..V6.
    std::vector<std::vector<double>> twelveLeads() const;

private:
    int rate_ = 0;
    std::size_t count_ = 0;
    std::vector<std::string> names_;
    std::vector<std::vector<double>> millivolts_;
};
