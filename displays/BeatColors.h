#pragma once
#include "displays/DisplayTypes.h"

class TBeat;
class TBeatClassification;
class TDisplayColorTable;

// The colour of a beat: the colour-table entry named after its class's type
// (the label before any "/") when the beat has a class and the table holds a
// colour for it, else the trace colour.
TColor classColorOfBeat(const TBeat& beat, TBeatClassification* classification,
                        const TDisplayColorTable& table, TColor trace);
