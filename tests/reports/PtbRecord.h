#pragma once
#include <string>
#include <vector>

// The twelve leads of the PTB record at the acquisition unit's scale (12-bit
// codes over +-9.09 mV), kept free of Qt headers: the record reader names a
// field "signals", which Qt reserves as a keyword.
struct PtbCodes {
    int rate = 0;
    std::vector<std::vector<short>> leads;  // I, II, III, aVR, aVL, aVF, V1..V6
};

PtbCodes loadPtbCodes(const std::string& recordPath, double seconds);
