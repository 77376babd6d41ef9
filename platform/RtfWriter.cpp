/*
 * Turns a RichDocument into RTF text in two passes. First Tables walks every run to build the font
 * and colour tables in order of first use. Then writeRtf emits the header and both tables, and for
 * each paragraph its \pard properties followed by its runs, writing a formatting control word only
 * where it differs from the run before. writeText escapes each run's UTF-8 and shares a flag with
 * writeRtf that says whether a space must end the last control word before text follows.
 */
#include "platform/RtfWriter.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/Cp1252.h"

using namespace richtext;

namespace {

// Font and colour tables in order of first use, each name and colour once.
struct Tables {
    // Output font table: entry i is written as \fi, so the index into this vector is the RTF font
    // number.
    std::vector<std::string> fonts;
    std::vector<std::uint32_t> colors;
    // Index of the "Symbol" entry, appended after all run fonts when any paragraph has a bullet;
    // -1 when none has.
    int symbolFont = -1;

    explicit Tables(const RichDocument& document)
    {
        std::unordered_map<std::string_view, int> fontsByName;
        outputFont.assign(document.fonts.size(), -1);
        bool bullets = false;
        for (const Paragraph& p : document.paragraphs) {
            bullets = bullets || p.bullet;
            for (const TextRun& run : p.runs) {
                const std::string& name = document.fontName(run.format);
                // A name already seen reuses its first output index, so two document fonts with
                // one name share a single table entry.
                const auto [font, newFont] = fontsByName.try_emplace(name, static_cast<int>(fonts.size()));
                if (newFont)
                    fonts.push_back(name);
                // Font indices outside the document's font table (for example -1) all map to
                // noFontIndex, which ends up holding the entry of the last such run.
                if (run.format.font >= 0 && static_cast<std::size_t>(run.format.font) < outputFont.size())
                    outputFont[static_cast<std::size_t>(run.format.font)] = font->second;
                else
                    noFontIndex = font->second;
                if (run.format.color) {
                    // Colour numbers start at 1 because entry 0 is the automatic colour: the first
                    // distinct colour gets 1, the next 2, and a repeat reuses its number.
                    const auto [color, newColor] =
                        colorsByValue.try_emplace(*run.format.color, static_cast<int>(colors.size()) + 1);
                    if (newColor)
                        colors.push_back(*run.format.color);
                }
            }
        }
        // A document without runs still gets one (nameless) entry so that \deff0 names a real
        // font.
        if (fonts.empty())
            fonts.push_back("");
        if (bullets) {
            symbolFont = static_cast<int>(fonts.size());
            fonts.push_back("Symbol");
        }
    }

    int fontIndex(const CharFormat& format) const
    {
        if (format.font >= 0 && static_cast<std::size_t>(format.font) < outputFont.size())
            return outputFont[static_cast<std::size_t>(format.font)];
        return noFontIndex;
    }
    // Entry 0 of the colour table is the automatic colour.
    int colorIndex(const std::optional<std::uint32_t>& color) const
    {
        if (!color)
            return 0;
        // Only colours met in the constructor's walk are in the map; at() throws std::out_of_range
        // for any other.
        return colorsByValue.at(*color);
    }

private:
    std::unordered_map<std::uint32_t, int> colorsByValue;
    std::vector<int> outputFont;  // by index in the document's table
    int noFontIndex = 0;
};

void word(std::string& out, const char* name, long value)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "\\%s%ld", name, value);
    out += buffer;
}

// Emits \'hh from the low eight bits of byte, lower-case hex.
void hexByte(std::string& out, int byte)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\'";
    out += digits[(byte >> 4) & 0xF];
    out += digits[byte & 0xF];
}

// Text of the document or of a table entry: control characters of RTF
// escaped, the code page's characters as \'hh, the rest as \uN with a "?"
// for readers without Unicode. needsDelimiter says whether the output ends in
// a control word that the text must not run into.
void writeText(std::string& out, std::string_view text, bool& needsDelimiter)
{
    // Writes the one space that ends a pending control word, and only before a plain ASCII
    // character; escapes and control words start with a backslash and need none.
    const auto delimit = [&] {
        if (needsDelimiter) {
            out += ' ';
            needsDelimiter = false;
        }
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t ch = nextUtf8(text, pos);
        if (ch == '\\' || ch == '{' || ch == '}') {
            out += '\\';
            out += static_cast<char>(ch);
            needsDelimiter = false;
        } else if (ch == '\t') {
            out += "\\tab";
            needsDelimiter = true;
        } else if (ch == 0x2028 || ch == '\n' || ch == '\r') {
            out += "\\line";
            needsDelimiter = true;
        } else if (ch < 0x20) {
            continue;
        } else if (ch < 0x80) {
            delimit();
            out += static_cast<char>(ch);
        } else if (const int byte = unicodeToCp1252(ch); byte >= 0) {
            hexByte(out, byte);
            needsDelimiter = false;
        } else if (ch >= 0x10000) {
            const char32_t v = ch - 0x10000;
            word(out, "u", static_cast<long>(0xD800 + (v >> 10)) - 65536);
            out += '?';
            word(out, "u", static_cast<long>(0xDC00 + (v & 0x3FF)) - 65536);
            out += '?';
            needsDelimiter = false;
        } else {
            word(out, "u", ch >= 0x8000 ? static_cast<long>(ch) - 65536 : static_cast<long>(ch));
            out += '?';
            needsDelimiter = false;
        }
    }
}

}  // namespace

std::string writeRtf(const RichDocument& document)
{
    // The tables are built before any output because both precede all text in RTF.
    const Tables tables(document);
    std::string out;
    out.reserve(256 + document.plainText().size() * 2);
    bool delimiter = false;

    out += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang3082{\\fonttbl";
    for (std::size_t i = 0; i < tables.fonts.size(); ++i) {
        out += "{";
        word(out, "f", static_cast<long>(i));
        // The Symbol entry gets charset 2; every other font gets charset 0.
        out += static_cast<int>(i) == tables.symbolFont ? "\\fnil\\fcharset2" : "\\fnil\\fcharset0";
        // The \fcharsetN word needs a space before the name; writeText writes it or clears the
        // flag when the name starts with an escape.
        delimiter = true;
        writeText(out, tables.fonts[i], delimiter);
        // A name that is empty or ends in \tab or \line still has a pending control word, which
        // this space ends before the ";".
        if (delimiter)
            out += ' ';
        delimiter = false;
        out += ";}";
    }
    out += "}\r\n";
    // The colour table appears only when some run has a colour; its leading ";" is entry 0, the
    // automatic colour.
    if (!tables.colors.empty()) {
        out += "{\\colortbl ;";
        for (std::uint32_t c : tables.colors) {
            // Colours are read as 0xRRGGBB: 0x336699 gives \red51\green102\blue153.
            word(out, "red", (c >> 16) & 0xFF);
            word(out, "green", (c >> 8) & 0xFF);
            word(out, "blue", c & 0xFF);
            out += ';';
        }
        out += "}\r\n";
    }
    out += "\\viewkind4\\uc1";

    // The character format in force; nothing is in force at the start.
    std::optional<CharFormat> current;
    for (const Paragraph& p : document.paragraphs) {
        out += "\\pard";
        // A bullet paragraph gets the \pntext group with the visible bullet and a tab, and a \*\pn
        // destination, both in the Symbol font.
        if (p.bullet) {
            out += "{\\pntext";
            word(out, "f", tables.symbolFont);
            out += "\\'b7\\tab}{\\*\\pn\\pnlvlblt";
            word(out, "pnf", tables.symbolFont);
            out += "\\pnindent0{\\pntxtb\\'b7}}";
        }
        if (p.firstIndent != 0)
            word(out, "fi", p.firstIndent);
        if (p.leftIndent != 0)
            word(out, "li", p.leftIndent);
        if (p.rightIndent != 0)
            word(out, "ri", p.rightIndent);
        switch (p.alignment) {
        case Alignment::left:
            break;
        case Alignment::right:
            out += "\\qr";
            break;
        case Alignment::center:
            out += "\\qc";
            break;
        case Alignment::justify:
            out += "\\qj";
            break;
        }
        // A space after the bullet group's closing brace would be text.
        delimiter = out.back() != '}';
        for (const TextRun& run : p.runs) {
            const CharFormat& f = run.format;
            // The first run always writes \f; after that \f is written only when the output index
            // changes, which two document fonts with one name never cause.
            if (!current || tables.fontIndex(*current) != tables.fontIndex(f)) {
                word(out, "f", tables.fontIndex(f));
                delimiter = true;
            }
            // With no colour table no \cf is ever written, since every run then has the automatic
            // colour.
            if ((!current || current->color != f.color) && !tables.colors.empty()) {
                word(out, "cf", tables.colorIndex(f.color));
                delimiter = true;
            }
            // On the first run an attribute is written only when it is on, since RTF starts with
            // it off; after that every change is written.
            if ((!current || current->bold != f.bold) && (current || f.bold)) {
                out += f.bold ? "\\b" : "\\b0";
                delimiter = true;
            }
            if ((!current || current->italic != f.italic) && (current || f.italic)) {
                out += f.italic ? "\\i" : "\\i0";
                delimiter = true;
            }
            if ((!current || current->underline != f.underline) && (current || f.underline)) {
                out += f.underline ? "\\ul" : "\\ulnone";
                delimiter = true;
            }
            // A size of zero or less is never written, so such a run keeps the size in force
            // before it.
            if ((!current || current->halfPoints != f.halfPoints) && f.halfPoints > 0) {
                word(out, "fs", f.halfPoints);
                delimiter = true;
            }
            current = f;
            // writeText may leave delimiter set after \tab or \line; the next run's control words
            // or first character settle it.
            writeText(out, run.text, delimiter);
        }
        // The CR LF after \par ends the control word, so no space is pending at the next \pard.
        out += "\\par\r\n";
        delimiter = false;
    }
    out += "}\r\n";
    return out;
}
