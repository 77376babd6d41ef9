/*
 * Builds the operator's message for a recording stopped at its longest duration, putting the hour
 * count where the translated text has %d.
 */
#include "acquisition/RecordingLimitReached.h"

#include <string>

#include <libintl.h>

#include "study/LongestRecording.h"

namespace {

std::string limitText()
{
    std::string text = dgettext("default", "La grabación llegó a su duración máxima de %d horas.");
    const std::size_t mark = text.find("%d");
    // A translation without %d is shown unchanged, with no hour count in it.
    if (mark != std::string::npos)
        text.replace(mark, 2, std::to_string(LongestRecording::seconds / 3600));
    return text;
}

} // namespace

RecordingLimitReached::RecordingLimitReached() : TextError(limitText()) {}
