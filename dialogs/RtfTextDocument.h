#pragma once
#include <string>
#include <string_view>

#include <QString>

#include "platform/RichText.h"

class QTextCursor;
class QTextDocument;

// The bridge between the RTF the program stores (conclusion, phrases, the
// report's rich-text objects) and Qt's QTextDocument: bold, italic,
// underline, font name, size and colour; alignment, indents and bullets.
//
// The one entry point for drawing stored RTF is setDocumentRtf: fill a
// QTextDocument from the bytes, then draw it (QTextDocument::drawContents).
// Broken RTF still gives its best-effort text; the problem, when asked for,
// names what was wrong with it.

// Replaces the document's content with the RTF's. True when the RTF was read
// cleanly; otherwise the text read up to the fault is there and problem (when
// given) says what was wrong.
bool setDocumentRtf(QTextDocument& document, std::string_view rtf, QString* problem = nullptr);

// The document as RTF, in the form the rich-edit control writes.
std::string documentRtf(const QTextDocument& document);

// Puts the RTF's content in place of the cursor's selection (at the cursor
// when nothing is selected), as one edit. A single paragraph goes into the
// current line; several bring their paragraphs.
bool insertRtf(QTextCursor& cursor, std::string_view rtf, QString* problem = nullptr);

// The model between the two, for callers that need it.
richtext::RichDocument richDocumentOf(const QTextDocument& document);
void fillDocument(QTextDocument& document, const richtext::RichDocument& rich);

// Pixels of the text document per twip (the document lays out in pixels at
// 96 dots per inch, RTF measures in twips: 15 twips to the pixel).
inline constexpr double twipsPerPixel = 15.0;
