#pragma once
#include <string>
#include <string_view>

#include <QString>

#include "platform/RichText.h"
#include "platform/RtfReader.h"

class QFont;
class QPainter;
class QRectF;
class QTextCursor;
class QTextDocument;

// The bridge between the RTF the program stores (conclusion, phrases, the
// report's rich-text objects) and Qt's QTextDocument: bold, italic,
// underline, font name, size and colour; alignment, indents and bullets.
//
// Stored RTF is drawn with drawRtf (a report's rich-text object, a
// preview), or through setDocumentRtf and QTextDocument::drawContents.
// Broken RTF still gives its best-effort text; the problem, when asked for,
// names what was wrong with it.

// The most characters the program's rich-text holds (the conclusion
// editor's limit, a paragraph break counting as one): what the editor and a
// report's rich-text object read of stored text stops there.
inline constexpr std::size_t maxRichTextLength = 950;

// Replaces the document's content with the RTF's. True when the RTF was read
// cleanly; otherwise the text read up to the fault is there and problem (when
// given) says what was wrong. Text past maxLength is not read: cut (when
// given) says so.
bool setDocumentRtf(QTextDocument& document, std::string_view rtf, QString* problem = nullptr,
                    std::size_t maxLength = unlimitedRtfLength, bool* cut = nullptr);

// Draws the RTF laid out to the width of bounds, clipped to bounds; text
// that names no font or size is drawn in defaultFont. False when the RTF was
// damaged (its best-effort text is drawn all the same).
bool drawRtf(QPainter& painter, const QRectF& bounds, std::string_view rtf, const QFont& defaultFont,
             QString* problem = nullptr);

// The document as RTF, in the form the rich-edit control writes.
std::string documentRtf(const QTextDocument& document);

// Puts the RTF's content in place of the cursor's selection (at the cursor
// when nothing is selected), as one edit. A single paragraph goes into the
// current line; several bring their paragraphs.
bool insertRtf(QTextCursor& cursor, std::string_view rtf, QString* problem = nullptr);

// The model between the two, for callers that need it.
richtext::RichDocument richDocumentOf(const QTextDocument& document);
void fillDocument(QTextDocument& document, const richtext::RichDocument& rich);

// Twips (RTF's 1/1440 inch) per pixel of the document's layout: the
// resolution of its layout device (the report's own), else of the screen.
double twipsPerPixel(const QTextDocument& document);
