#pragma once
// The beat classification the program runs after a recording: the study's
// signal presented at 250 Hz, its four-scale wavelet transform, an offline
// clusterizer over every beat of the list, then the automatic labelling.
#include <vector>

class TBeatList;
class TSignal;

namespace offline_classification {

constexpr int kClassificationRate = 250;

// The class letter of every beat of the list, in index order: N, V, S or F
// from the beat's class type, Q for an unclassified class and for the beats
// left in the default or the excluded class.
std::vector<char> classifyBeats(TSignal* studySignal, TBeatList* beats);

// N, V, F, S for the basic types 0 to 3; Q for anything else.
char letterOfType(int type);

// Assigns the basic type labels (through the "TypeLabels" catalogue, which
// without a bound catalogue gives the message ids) and the RR subtype texts,
// unless they already are.
void assignLabels();

}  // namespace offline_classification
