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
// closing braces or text after the document's end, truncated escapes,
// nesting deeper than maxGroupDepth, numbers out of range) gives the text
// read up to the fault together with a problem that names it. Input that
// does not begin with "{\rtf" is taken as plain text (UTF-8 when it is
// well-formed, else code page 1252), braces and all, one paragraph per line,
// in the editor's size (editorHalfPoints), as the rich-edit control itself
// takes it.
//
// The document keeps each font name once (at most maxRtfFontNameLength
// bytes of it), so what it takes grows with the input, not with the runs
// times the names. A reader that shows the text in a control of limited
// length gives that length as maxLength (counted as the control counts it:
// UTF-16 units, a paragraph break as one): the text up to it is read, the
// rest is refused, and the result says it was cut.
struct RtfReadResult {
    richtext::RichDocument document;
    std::string problem;  // empty when the input was read cleanly
    bool cut = false;     // the text went on past maxLength

    bool ok() const { return problem.empty(); }
};

inline constexpr int maxRtfGroupDepth = 200;
inline constexpr std::size_t maxRtfFontNameLength = 64;
inline constexpr std::size_t unlimitedRtfLength = static_cast<std::size_t>(-1);

RtfReadResult readRtf(std::string_view bytes, std::size_t maxLength = unlimitedRtfLength);
