#pragma once
#include <QTextDocument>

#include <memory>
#include <string>

namespace rpt {

// Millimetres are laid out as this many document pixels: documents are laid
// out at 96 dots per inch (the rich-text reader's twips per pixel), whatever
// device draws them.
constexpr double richTextPixelsPerMM = 96.0 / 25.4;

// The document a rich-text object draws for its stored content (the RTF the
// rich-text editor writes, or plain text), laid out at richTextPixelsPerMM
// and at the given width. Every rich-text object draws through here.
std::unique_ptr<QTextDocument> richTextDocument(const std::string& content, double widthMM);

}  // namespace rpt
