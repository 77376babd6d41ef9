/*
 * Picks drawing colours for beat classes and beats. A class is coloured by the table entry of its
 * class-colour name, and a given fallback is used whenever there is no class or no entry.
 */
#include "displays/BeatColors.h"

#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"
#include "displays/EcgPaper.h"
#include "displays/TDisplayColorTable.h"
#include "signal/TBeat.h"

TColor classColor(const TBeatClass* beatClass, const TDisplayColorTable& table, TColor fallback)
{
    if (!beatClass)
        return fallback;
    // findColor writes only on success, so the fallback is also returned on a miss.
    TColor colour = fallback;
    if (table.findColor(ecgpaper::classColorName(beatClass->getLabel().c_str()), colour))
        return colour;
    return fallback;
}

TColor classColorOfBeat(const TBeat& beat, TBeatClassification* classification,
                        const TDisplayColorTable& table, TColor trace)
{
    // A beat with class code 0 keeps the trace colour without a lookup.
    if (!classification || beat.getClassCode() == 0)
        return trace;
    return classColor(classification->getClass(beat.getClassCode()), table, trace);
}
