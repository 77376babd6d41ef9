#pragma once
#include <string>

class TErgoDatabase;
class TErgoStudy;

// A study recorded from a real record, the way a session leaves it: a
// 13-lead signal at the unit's 800 samples per second (the record resampled) on the unit's 12-bit scale
// (+-9.09 mV), the record's leads in the channels of the same name (MLII in
// II) and the other leads flat, and the beats the online detector finds as
// the acquisition engine runs it, in the study's beat list. The study is
// saved as processed and left open, its beats not yet classified.
// repeat > 1 plays the chosen stretch that many times in a row.
TErgoStudy* recordStudy(TErgoDatabase& db, const std::string& recordPath, double seconds, int repeat = 1);

// Paths of the reference records.
std::string mitdbRecord(const char* name);
std::string ptbdbRecord(const char* name);
