#pragma once
#include <QTextDocument>

#include <memory>
#include <string>

namespace rpt {

// Millimetres are laid out as this many document pixels: documents are laid
// out at 254 dots per inch whatever device draws them.
constexpr double richTextPixelsPerMM = 10.0;

// The document a rich-text object draws for its stored content (the RTF the
// rich-text editor writes, or plain text), laid out at richTextPixelsPerMM
// and at the given width. Every rich-text object draws through here.
std::unique_ptr<QTextDocument> richTextDocument(const std::string& content, double widthMM);

// The plain text of RTF content: paragraphs and line breaks kept, groups of
// tables and pictures left out, 8-bit escapes read as Windows-1252.
QString richTextPlainText(const std::string& content);

}  // namespace rpt
