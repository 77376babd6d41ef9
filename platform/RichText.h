#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A small rich-text model: the formatting a rich-edit control keeps and
// writes as RTF (the conclusion, the phrase library, the report's rich-text
// objects). Texts are UTF-8; a line break inside a paragraph is U+2028, a
// tab is '\t'. Lengths are in twips (1/1440 inch), font sizes in half points,
// the units RTF itself uses, so a document read and written again keeps its
// numbers exactly.
namespace richtext {

enum class Alignment { left, right, center, justify };

// A run that names no font.
inline constexpr int noFont = -1;

// The size, in half points, of the text the conclusion editor holds when it
// names none (8 points): plain text read as rich text takes it, so that it
// is written with the size it is shown in and reads back the same.
inline constexpr int editorHalfPoints = 16;

struct CharFormat {
    int font = noFont;  // index in the document's font table
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::optional<std::uint32_t> color;  // 0xRRGGBB; none is the automatic colour

    bool operator==(const CharFormat&) const = default;
};

struct TextRun {
    std::string text;
    CharFormat format;

    bool operator==(const TextRun&) const = default;
};

struct Paragraph {
    Alignment alignment = Alignment::left;
    bool bullet = false;
    int leftIndent = 0;
    int rightIndent = 0;
    int firstIndent = 0;  // of the first line, from the left indent (negative hangs)
    std::vector<TextRun> runs;

    bool operator==(const Paragraph&) const = default;
};

// Font names are kept once, in the document's font table, and runs refer to
// them by index as RTF itself does: a long name used by many runs costs its
// length once.
struct RichDocument {
    std::vector<std::string> fonts;
    std::vector<Paragraph> paragraphs;

    // Equal text and formatting; fonts are compared by name, whatever their
    // places in the two tables.
    bool operator==(const RichDocument& other) const;

    // The family name of a run's font; empty when it names none.
    const std::string& fontName(const CharFormat& format) const;
    // The index of a family name in the table, added when new; noFont for
    // an empty name.
    int fontIndex(const std::string& name);

    // The text without formatting, paragraphs separated by '\n' and line
    // breaks written as '\n' too.
    std::string plainText() const;
};

// Line break inside a paragraph, as UTF-8.
inline constexpr const char* lineBreak = "\xE2\x80\xA8";

}  // namespace richtext
