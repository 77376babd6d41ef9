#pragma once
#include <string>
#include <vector>

// A real record at the acquisition unit's scale (12-bit codes over
// +-9.09 mV), kept free of Qt headers: the record reader names a field
// "signals", which Qt reserves as a keyword.
struct LoadedRecord {
    int rate = 0;
    std::vector<std::vector<short>> codes;  // one vector per lead
    std::vector<std::string> names;
    std::vector<double> beatTimes;  // annotated beats, seconds
    std::vector<int> beatCodes;     // their annotation codes (1 N, 5 V, ...)
};

LoadedRecord loadRecordCodes(const std::string& recordPath, double seconds);
