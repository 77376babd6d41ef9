#pragma once
#include "displays/DisplayTypes.h"

class TBeat;
class TBeatClass;
class TBeatClassification;
class TDisplayColorTable;

// The colour of a class: the colour-table entry named after its type (the
// label before any "/") when the table holds a colour there, else the
// fallback.
TColor classColor(const TBeatClass* beatClass, const TDisplayColorTable& table, TColor fallback);

// The colour of a beat: its class's colour when a classification is set and
// the beat belongs to a numbered class that exists, else the trace colour.
TColor classColorOfBeat(const TBeat& beat, TBeatClassification* classification,
                        const TDisplayColorTable& table, TColor trace);
