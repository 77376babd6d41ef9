#include "displays/BeatColors.h"

#include "displays/TDisplayColorTable.h"
#include "signal/TBeat.h"

TColor classColorOfBeat(const TBeat& beat, TBeatClassification* classification,
                        const TDisplayColorTable&, TColor trace)
{
    if (!classification || beat.getClassCode() == 0)
        return trace;
    return trace;
}
