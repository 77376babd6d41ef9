#pragma once
#include <string>

#include "platform/RichText.h"

// Writes a document as the RTF a rich-edit control writes: code page 1252
// with \'hh escapes, \uN (with a "?" fallback) for the characters the code
// page lacks, one \par per paragraph, a font table with the fonts in order of
// first use (and "Symbol" for the bullets) and a colour table when a run has
// a colour. The result is 7-bit ASCII. The RTF reader gives the document back
// unchanged, and writing it again gives the same bytes.
std::string writeRtf(const richtext::RichDocument& document);
