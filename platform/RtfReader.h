#pragma once
#include <string>
#include <string_view>

#include "platform/RichText.h"

// Reads the RTF that rich-edit controls write: font and colour tables, code
// page 1252 with \'hh escapes, \uN with its fallback characters (\ucN),
// bold, italic, underline, font size and colour, paragraph alignment,
// bullets and indents, \par, \line and \tab. Unknown control words are
// ignored and unknown destinations (\* groups, the document information,
// pictures, style sheets...) are skipped whole.
//
// Reading never fails and never runs away: broken input (unbalanced braces,
// truncated escapes, nesting deeper than maxGroupDepth, numbers out of
// range) gives the text read up to the fault together with a problem that
// names it. Input that does not begin with "{\rtf" is taken as plain text
// (UTF-8 when it is well-formed, else code page 1252), one paragraph per line,
// as the rich-edit control itself takes it.
struct RtfReadResult {
    richtext::RichDocument document;
    std::string problem;  // empty when the input was read cleanly

    bool ok() const { return problem.empty(); }
};

inline constexpr int maxRtfGroupDepth = 200;

RtfReadResult readRtf(std::string_view bytes);
