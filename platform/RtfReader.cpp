/*
 * Turns RTF bytes into a RichDocument, or plain text into one when the bytes do not start with an
 * RTF group, stopping at a length limit counted as the rich-edit control counts it. Reader walks
 * the input once: braces push and pop a GroupState copy, control words change that state or the
 * paragraph properties, and other bytes pass through character(), which routes them by the group's
 * destination to the text, the font table or the colour table. Text is buffered in pending and
 * flushed as a run whenever formatting may change, and a paragraph takes the properties in effect
 * when it ends. Damage never stops the reading: the first problem found is kept in the result
 * beside whatever text was read.
 */
#include "platform/RtfReader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

#include "platform/Cp1252.h"

using namespace richtext;

namespace {

// RTF numbers are 16-bit by the format; anything past 32 bits is damage.
constexpr std::int64_t numberLimit = 2147483647;
// Font sizes up to the format's 1638 points; indents up to 22 inches.
constexpr int maxHalfPoints = 3276;
constexpr int maxIndent = 31680;
// Font and colour numbers past this are damage.
constexpr int maxTableIndex = 1 << 20;
// Control words are at most 32 letters long.
constexpr std::size_t maxWordLength = 32;

// What the content of the current group feeds: the document text, the font names, the colour
// entries or the bullet flag of a \pn group. It is part of GroupState, so it ends with its group.
enum class Destination { text, fontTable, colorTable, bulletDefinition, ignored };

// Character formatting and destination, saved and restored with each group.
struct GroupState {
    Destination destination = Destination::text;
    int font = -1;  // -1: the default font of \deff
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    // An index into the colour table read from \colortbl; an index past the table's end gives the
    // run no colour.
    int color = 0;
    int fallbackLength = 1;  // \uc
};

// Kept outside GroupState: closing a group does not restore these, only \pard resets them, and
// endParagraph copies them onto the paragraph it finishes.
struct ParagraphProperties {
    Alignment alignment = Alignment::left;
    bool bullet = false;
    int leftIndent = 0;
    int rightIndent = 0;
    int firstIndent = 0;
};

// Destinations whose content is no text of the document.
bool isIgnoredDestination(std::string_view word)
{
    // Searched linearly each time a group's first word is read. fldinst is listed but fldrslt is
    // not, so a field's shown result is read as text while its instruction is dropped.
    static constexpr std::array<std::string_view, 40> words = {
        "info",        "stylesheet",  "pict",         "object",      "header",      "headerl",
        "headerr",     "headerf",     "footer",       "footerl",     "footerr",     "footerf",
        "footnote",    "fldinst",     "listtable",    "listoverridetable", "rsidtbl", "generator",
        "themedata",   "colorschememapping", "latentstyles", "datastore", "xmlnstbl", "filetbl",
        "revtbl",      "private",     "bkmkstart",    "bkmkend",     "pntext",      "pntxta",
        "pntxtb",      "nonshppict",  "shp",          "shpinst",     "annotation",  "atnid",
        "atnauthor",   "listtext",    "mmathPr",      "userprops",
    };
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Returns -1 for any character that is not a hex digit, which the \' escape takes as a broken
// sequence.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Clamps in 64 bits before narrowing, so a parameter up to numberLimit or its negative cannot
// wrap; e.g. \fs99999 becomes maxHalfPoints.
int clampInt(std::int64_t value, int low, int high)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

// Counts the text as the rich-edit control counts its length (UTF-16 units,
// a paragraph break as one) and says when the next piece would pass the
// limit the caller gave.
class LengthLimit {
public:
    explicit LengthLimit(std::size_t maxLength) : max(maxLength) {}

    // A character of a paragraph after `breaks` paragraph breaks.
    bool takeCharacter(char32_t ch, std::size_t breaks)
    {
        // A character past U+FFFF is a surrogate pair in UTF-16 and costs two units; breaks adds
        // one unit per paragraph already finished. With max 5, one finished paragraph and 3
        // characters counted, an emoji needs 3+2+1 = 6 and is refused.
        const std::size_t units = ch >= 0x10000 ? 2 : 1;
        if (characters + units + breaks > max)
            return false;
        characters += units;
        return true;
    }
    // The end of a paragraph that follows `breaks` others.
    bool takeBreak(std::size_t breaks) const { return characters + breaks <= max; }

private:
    std::size_t max;
    // Grows only on an accepted character, so a refused one leaves the count as it was.
    std::size_t characters = 0;
};

// The problem both readers report when the length limit cuts the text; the result's cut flag is
// set with it.
const char* const cutProblem = "texto demasiado largo: se lee hasta el límite de caracteres";

// readRtf builds one Reader per input and calls read() once; none of the members below are reset
// between reads.
class Reader {
public:
    Reader(std::string_view input, std::size_t maxLength) : in(input), limit(maxLength) {}

    RtfReadResult read()
    {
        // The loop also stops once finished is set, either by the document's outermost group
        // closing or by the length limit, which also moves pos to the end.
        while (pos < in.size() && !finished) {
            const char c = in[pos];
            if (c == '{') {
                ++pos;
                openGroup();
            } else if (c == '}') {
                ++pos;
                closeGroup();
            } else if (c == '\\') {
                ++pos;
                controlSequence();
            } else {
                ++pos;
                // Any plain byte uses up the group's first position, so a later word can no longer
                // name the group's destination.
                groupStart = false;
                // Raw CR and LF are only layout here, paragraphs come from \par and friends; NUL
                // bytes are dropped as well.
                if (c != '\r' && c != '\n' && c != '\0')
                    character(cp1252ToUnicode(static_cast<unsigned char>(c)));
            }
        }
        // Not finished means the input ran out before the document's group closed. Otherwise
        // anything but whitespace or NUL after the final brace is reported, unless the limit cut
        // reading short, since pos then sits at the end anyway.
        if (!finished)
            report("RTF incompleto: faltan llaves de cierre");
        else if (!cut && in.find_first_not_of(std::string_view(" \t\r\n\0", 5), pos) != std::string_view::npos)
            report("RTF dañado: llaves de cierre sobrantes o texto tras el final del documento");
        // Text after the last \par is kept as a final paragraph; a trailing \par leaves no runs,
        // so no empty paragraph is added for it.
        flushText();
        if (!paragraph.runs.empty())
            endParagraph();
        return RtfReadResult{std::move(document), std::move(problem), cut};
    }

private:
    // Only the first problem is kept; later calls leave it unchanged.
    void report(const char* text)
    {
        if (problem.empty())
            problem = text;
    }

    // ---- groups ----

    void openGroup()
    {
        // Pending text is flushed before the group can change the formatting, so it keeps the
        // format it was written in.
        flushText();
        fallbackToSkip = 0;
        // Past the depth limit the state is not pushed, and skipGroupBody consumes the group
        // together with its closing brace, so pushes and pops stay matched.
        if (stack.size() >= static_cast<std::size_t>(maxRtfGroupDepth)) {
            report("RTF dañado: grupos anidados a más de 200 niveles");
            skipGroupBody();
            return;
        }
        stack.push_back(state);
        // The next control word may still name what the group holds.
        groupStart = true;
        starred = false;
    }

    void closeGroup()
    {
        flushText();
        fallbackToSkip = 0;
        groupStart = false;
        starred = false;
        // A font entry ended by its group rather than by ';' is committed here; with an empty name
        // commitFont only clears it.
        if (state.destination == Destination::fontTable)
            commitFont();
        if (stack.empty()) {
            finished = true;
            return;
        }
        state = stack.back();
        stack.pop_back();
        // Popping the last saved state means the group opened by "{\rtf" has closed.
        if (stack.empty())
            finished = true;  // the document's own group has ended
    }

    // Skips the rest of the group just opened, up to its closing brace,
    // without reading its content (pictures, unknown destinations, groups
    // nested too deep). Escaped braces and \bin data are stepped over.
    bool skipGroupBody()
    {
        // depth 1 stands for the group already opened, so the brace that returns true is that
        // group's own closing one.
        int depth = 1;
        while (pos < in.size()) {
            const char c = in[pos++];
            if (c == '\\') {
                // \binN is followed by N raw bytes that may hold braces or backslashes; they are
                // jumped over, clamped to the input's end. E.g. in "\bin3 {}}" the three bytes
                // after the space are skipped and do not change depth.
                if (pos + 3 <= in.size() && in.substr(pos, 3) == "bin") {
                    std::size_t p = pos + 3;
                    std::int64_t n = 0;
                    bool any = false;
                    while (p < in.size() && isDigit(in[p])) {
                        n = std::min<std::int64_t>(n * 10 + (in[p] - '0'), numberLimit);
                        ++p;
                        any = true;
                    }
                    if (any) {
                        if (p < in.size() && in[p] == ' ')
                            ++p;
                        pos = p + static_cast<std::size_t>(std::min<std::int64_t>(n, in.size() - p));
                        continue;
                    }
                }
                // Any other escape skips the one character after the backslash, which keeps \{ and
                // \} from changing depth; the letters of longer words are then scanned as plain
                // bytes.
                if (pos < in.size())
                    ++pos;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}') {
                if (--depth == 0)
                    return true;
            }
        }
        // false: the input ended inside the group.
        return false;
    }

    // Leaves the group whose destination turned out to be ignored.
    void ignoreCurrentGroup()
    {
        // skipGroupBody has consumed the closing brace, so the state pushed by openGroup is popped
        // here as closeGroup would, but without flushing or committing a font, since nothing was
        // read.
        if (!skipGroupBody())
            return;  // cut short inside the group; reported at the end
        if (!stack.empty()) {
            state = stack.back();
            stack.pop_back();
            if (stack.empty())
                finished = true;
        }
        groupStart = false;
    }

    // ---- control words and symbols ----

    void controlSequence()
    {
        if (pos >= in.size()) {
            report("RTF dañado: barra invertida al final");
            return;
        }
        const char c = in[pos];
        if (isLetter(c)) {
            controlWord();
            return;
        }
        ++pos;
        // A control symbol uses up the group's first position, except \*, which hands it on to the
        // word after it.
        const bool first = groupStart;
        groupStart = false;
        switch (c) {
        case '\'': {
            // Both hex digits are needed; when only one is there it is consumed, so it is not read
            // as text.
            if (pos + 2 > in.size() || hexValue(in[pos]) < 0 || hexValue(in[pos + 1]) < 0) {
                report("RTF dañado: secuencia \\' incompleta");
                if (pos < in.size() && hexValue(in[pos]) >= 0)
                    ++pos;  // the one digit there is
                return;
            }
            const int byte = hexValue(in[pos]) * 16 + hexValue(in[pos + 1]);
            pos += 2;
            character(cp1252ToUnicode(static_cast<unsigned char>(byte)));
            return;
        }
        // \* marks the next word as an optional destination, whose group is skipped when that word
        // is not known here.
        case '*':
            starred = true;
            groupStart = first;  // the destination word follows
            return;
        case '{':
        case '}':
        case '\\':
            character(static_cast<unsigned char>(c));
            return;
        case '~':
            // \~ is a no-break space and \_ a non-breaking hyphen.
            character(0x00A0);
            return;
        case '_':
            character(0x2011);
            return;
        case '-':  // optional hyphen: shown only where a line breaks
            if (fallbackToSkip > 0)
                --fallbackToSkip;
            return;
        case '\n':
        case '\r':
            // A backslash before a raw line end is a paragraph break, as \par is, but only in
            // text.
            flushText();
            if (state.destination == Destination::text)
                endParagraph();
            return;
        default:
            if (fallbackToSkip > 0)
                --fallbackToSkip;
            return;
        }
    }

    void controlWord()
    {
        const std::size_t start = pos;
        while (pos < in.size() && isLetter(in[pos]))
            ++pos;
        std::string_view word = in.substr(start, pos - start);
        std::optional<std::int64_t> param;
        // A parameter is digits, optionally after '-'; a '-' not followed by a digit is left in
        // the input for the next step.
        if (pos < in.size() && (isDigit(in[pos]) || (in[pos] == '-' && pos + 1 < in.size() && isDigit(in[pos + 1])))) {
            const bool negative = in[pos] == '-';
            if (negative)
                ++pos;
            std::int64_t value = 0;
            bool overflow = false;
            while (pos < in.size() && isDigit(in[pos])) {
                value = value * 10 + (in[pos] - '0');
                // The value is clamped as it grows, so it never overflows; e.g. \fs99999999999
                // keeps numberLimit and reports the damage.
                if (value > numberLimit) {
                    value = numberLimit;
                    overflow = true;
                }
                ++pos;
            }
            if (overflow)
                report("RTF dañado: número fuera de rango");
            param = negative ? -value : value;
        }
        // One space after a word is its delimiter, not text.
        if (pos < in.size() && in[pos] == ' ')
            ++pos;
        // An over-long word is emptied so it matches no word below; its parameter has still been
        // consumed.
        if (word.size() > maxWordLength)
            word = {};

        const bool first = groupStart;
        groupStart = false;
        // Only the first word of a group can set its destination; for ignored destinations
        // startsDestination has already skipped the whole group.
        if (first && startsDestination(word)) {
            starred = false;
            return;
        }
        // A \* word that is not the group's first falls through and is read as an ordinary word.
        if (starred) {
            // An optional destination we do not know: skipped whole.
            starred = false;
            if (first) {
                ignoreCurrentGroup();
                return;
            }
        }
        // \bin data is skipped in any destination, its length clamped to the input left; a missing
        // or negative length skips nothing.
        if (word == "bin") {
            flushText();
            const std::int64_t n = std::max<std::int64_t>(param.value_or(0), 0);
            pos += static_cast<std::size_t>(std::min<std::int64_t>(n, in.size() - pos));
            return;
        }
        if (word == "u") {
            unicode(param.value_or(0));
            return;
        }
        if (fallbackToSkip > 0) {
            --fallbackToSkip;
            return;
        }
        applyWord(word, param);
    }

    // The first word of a group that names what the group holds.
    bool startsDestination(std::string_view word)
    {
        // Sets the destination on the state openGroup just pushed, so closing the group returns to
        // the destination outside it.
        if (word == "fonttbl") {
            state.destination = Destination::fontTable;
            return true;
        }
        if (word == "colortbl") {
            state.destination = Destination::colorTable;
            // A new colour table starts with no pending entry.
            colorEntry = {};
            return true;
        }
        if (word == "pn") {
            state.destination = Destination::bulletDefinition;
            return true;
        }
        if (isIgnoredDestination(word)) {
            ignoreCurrentGroup();
            return true;
        }
        return false;
    }

    void applyWord(std::string_view word, std::optional<std::int64_t> param)
    {
        // on is true for a word without a parameter or with a nonzero one: \b turns bold on, \b0
        // turns it off.
        const std::int64_t n = param.value_or(0);
        const bool on = !param || n != 0;
        switch (state.destination) {
        case Destination::fontTable:
            // \fN starts the next font entry, so the name gathered so far is committed under the
            // previous number first.
            if (word == "f") {
                commitFont();
                fontNumber = clampInt(n, 0, maxTableIndex);
            }
            return;
        case Destination::colorTable:
            // Each component replaces its own byte of 0xRRGGBB, clamped to 0..255; e.g.
            // \red255\green128\blue0 gives 0xFF8000. An entry with no component stays empty, the
            // automatic colour.
            if (word == "red")
                colorEntry = (colorEntry.value_or(0) & 0x00FFFF) | (static_cast<std::uint32_t>(clampInt(n, 0, 255)) << 16);
            else if (word == "green")
                colorEntry = (colorEntry.value_or(0) & 0xFF00FF) | (static_cast<std::uint32_t>(clampInt(n, 0, 255)) << 8);
            else if (word == "blue")
                colorEntry = (colorEntry.value_or(0) & 0xFFFF00) | static_cast<std::uint32_t>(clampInt(n, 0, 255));
            return;
        case Destination::bulletDefinition:
            // Inside a \pn group only the bullet level matters; every other word there is ignored.
            if (word == "pnlvlblt")
                para.bullet = true;
            return;
        case Destination::ignored:
            return;
        case Destination::text:
            break;
        }

        // Text before a formatting word is flushed first, so it keeps the format it was written
        // in.
        flushText();
        // Section, page and table-row ends are read as paragraph ends.
        if (word == "par" || word == "sect" || word == "page" || word == "row") {
            endParagraph();
        } else if (word == "line") {
            character(0x2028);
        } else if (word == "tab" || word == "cell" || word == "nestcell") {
            // Table cells become tabs, so a table row reads as one tab-separated paragraph.
            character('\t');
        } else if (word == "pard") {
            // \pard resets paragraph properties only; character formatting stays.
            para = {};
        } else if (word == "plain") {
            const GroupState reset;
            state.font = reset.font;
            state.halfPoints = reset.halfPoints;
            state.bold = state.italic = state.underline = false;
            state.color = 0;
        } else if (word == "b") {
            state.bold = on;
        } else if (word == "i") {
            state.italic = on;
        } else if (word == "ul") {
            state.underline = on;
        } else if (word == "ulnone") {
            state.underline = false;
        } else if (word.size() > 2 && word.substr(0, 2) == "ul" && word != "ulc") {
            state.underline = on;  // dotted, double, word... all shown underlined
        } else if (word == "f") {
            state.font = clampInt(n, 0, maxTableIndex);
        } else if (word == "fs") {
            // \fs0 or a negative size falls back to the default 24 half points.
            state.halfPoints = n > 0 ? clampInt(n, 1, maxHalfPoints) : GroupState{}.halfPoints;
        } else if (word == "cf") {
            state.color = clampInt(n, 0, maxTableIndex);
        } else if (word == "uc") {
            state.fallbackLength = clampInt(n, 0, 16);
        } else if (word == "deff") {
            // \deff names the font used while no \f is in effect (font -1).
            defaultFont = clampInt(n, 0, maxTableIndex);
        } else if (word == "ql") {
            para.alignment = Alignment::left;
        } else if (word == "qr") {
            para.alignment = Alignment::right;
        } else if (word == "qc") {
            para.alignment = Alignment::center;
        } else if (word == "qj" || word == "qd") {
            para.alignment = Alignment::justify;
        } else if (word == "li") {
            para.leftIndent = clampInt(n, -maxIndent, maxIndent);
        } else if (word == "ri") {
            para.rightIndent = clampInt(n, -maxIndent, maxIndent);
        } else if (word == "fi") {
            para.firstIndent = clampInt(n, -maxIndent, maxIndent);
        } else if (word == "pnlvlblt") {
            para.bullet = true;
        } else if (word == "ls") {
            // \ls0 clears the bullet again.
            para.bullet = n > 0;  // a list of a word processor, shown as bullets
        } else if (word == "emdash") {
            character(0x2014);
        } else if (word == "endash") {
            character(0x2013);
        } else if (word == "emspace") {
            character(0x2003);
        } else if (word == "enspace") {
            character(0x2002);
        } else if (word == "qmspace") {
            character(0x2005);
        } else if (word == "bullet") {
            character(0x2022);
        } else if (word == "lquote") {
            character(0x2018);
        } else if (word == "rquote") {
            character(0x2019);
        } else if (word == "ldblquote") {
            character(0x201C);
        } else if (word == "rdblquote") {
            character(0x201D);
        }
    }

    void unicode(std::int64_t value)
    {
        // Negative values are the upper half of the 16-bit range.
        if (value < 0)
            value += 65536;
        char32_t ch = value >= 0 && value <= 0xFFFF ? static_cast<char32_t>(value) : 0xFFFD;
        if (fallbackToSkip > 0)
            fallbackToSkip = 0;
        if (ch >= 0xD800 && ch <= 0xDBFF) {
            highSurrogate = ch;
            fallbackToSkip = state.fallbackLength;
            return;
        }
        if (ch >= 0xDC00 && ch <= 0xDFFF) {
            ch = highSurrogate ? 0x10000 + ((highSurrogate - 0xD800) << 10) + (ch - 0xDC00) : 0xFFFD;
            highSurrogate = 0;
        } else if (highSurrogate) {
            // A high surrogate not followed by a low one is written as U+FFFD before this
            // character.
            highSurrogate = 0;
            character(0xFFFD);
        }
        if (ch == 0)
            ch = 0xFFFD;
        character(ch);
        fallbackToSkip = state.fallbackLength;
    }

    // ---- text ----

    void character(char32_t ch)
    {
        if (fallbackToSkip > 0) {
            --fallbackToSkip;
            return;
        }
        switch (state.destination) {
        case Destination::text:
            // Control characters other than tab never enter the text.
            if (ch >= 0x20 || ch == '\t') {
                // The number of finished paragraphs is the number of breaks that come before this
                // character.
                if (!limit.takeCharacter(ch, document.paragraphs.size())) {
                    stopAtLimit();
                    return;
                }
                appendUtf8(pending, ch);
            }
            return;
        case Destination::fontTable:
            if (ch == ';') {
                commitFont();
            } else if (ch >= 0x20 && ch != 0x2028) {
                // Names past the longest a font has are cut (on a character).
                std::string piece;
                appendUtf8(piece, ch);
                // A character that would pass maxRtfFontNameLength bytes is dropped whole, so no
                // UTF-8 sequence is split.
                if (fontName.size() + piece.size() <= maxRtfFontNameLength)
                    fontName += piece;
            }
            return;
        case Destination::colorTable:
            // \cf reaches no further than maxTableIndex.
            if (ch == ';' && colors.size() <= static_cast<std::size_t>(maxTableIndex)) {
                colors.push_back(colorEntry);
                colorEntry = {};
            }
            return;
        case Destination::bulletDefinition:
        case Destination::ignored:
            return;
        }
    }

    void stopAtLimit()
    {
        // finished and pos at the end stop the read loop, and cut keeps read() from reporting the
        // unread rest as damage. Text already accepted, pending included, is kept.
        report(cutProblem);
        cut = true;
        finished = true;
        pos = in.size();
    }

    void commitFont()
    {
        // Leading and trailing spaces are trimmed; a name of spaces only leaves the number's
        // earlier name, if it had one.
        const auto first = fontName.find_first_not_of(' ');
        if (first != std::string::npos) {
            const auto last = fontName.find_last_not_of(' ');
            fonts[fontNumber] = fontName.substr(first, last - first + 1);
            // A renamed number must be looked up afresh by documentFont.
            documentFonts.erase(fontNumber);
        }
        fontName.clear();
    }

    // The document's table index of an RTF font number, entered in the
    // table when a run first uses it.
    int documentFont(int number)
    {
        // Cached by RTF number, so a font's name is looked up in fontsByName once, not for every
        // run.
        if (const auto known = documentFonts.find(number); known != documentFonts.end())
            return known->second;
        int index = noFont;
        if (const auto font = fonts.find(number); font != fonts.end() && !font->second.empty()) {
            // Two RTF numbers with the same name share one document entry; an unknown number, or
            // one without a name, maps to noFont.
            const auto [entry, added] = fontsByName.try_emplace(font->second, static_cast<int>(document.fonts.size()));
            if (added)
                document.fonts.push_back(font->second);
            index = entry->second;
        }
        documentFonts[number] = index;
        return index;
    }

    CharFormat currentFormat()
    {
        CharFormat f;
        // A group with no \f uses the \deff font.
        f.font = documentFont(state.font < 0 ? defaultFont : state.font);
        f.halfPoints = state.halfPoints;
        f.bold = state.bold;
        f.italic = state.italic;
        f.underline = state.underline;
        // An index past the colour table, or any index before a table is read, gives no colour.
        if (state.color >= 0 && static_cast<std::size_t>(state.color) < colors.size())
            f.color = colors[state.color];
        return f;
    }

    void flushText()
    {
        if (pending.empty())
            return;
        CharFormat f = currentFormat();
        // Text with the same format as the last run is joined to it, so a word that changes
        // nothing splits no run.
        if (!paragraph.runs.empty() && paragraph.runs.back().format == f)
            paragraph.runs.back().text += pending;
        else
            paragraph.runs.push_back(TextRun{std::move(pending), std::move(f)});
        pending.clear();
    }

    void endParagraph()
    {
        flushText();
        // The break count is the number of paragraphs already pushed; when refused, this paragraph
        // is not pushed and reading stops.
        if (!limit.takeBreak(document.paragraphs.size())) {
            stopAtLimit();
            return;
        }
        // The paragraph takes the properties in effect at its end, not at its start.
        paragraph.alignment = para.alignment;
        paragraph.bullet = para.bullet;
        paragraph.leftIndent = para.leftIndent;
        paragraph.rightIndent = para.rightIndent;
        paragraph.firstIndent = para.firstIndent;
        document.paragraphs.push_back(std::move(paragraph));
        paragraph = {};
    }

    std::string_view in;
    LengthLimit limit;
    std::size_t pos = 0;
    bool finished = false;
    bool cut = false;
    // True right after '{' until any byte or word is read, or again after a \* that follows it.
    bool groupStart = false;
    bool starred = false;
    int fallbackToSkip = 0;
    // A high surrogate waiting for its low half; 0 when none is waiting.
    char32_t highSurrogate = 0;

    GroupState state;
    std::vector<GroupState> stack;
    ParagraphProperties para;

    std::map<int, std::string> fonts;  // by RTF font number
    std::map<int, int> documentFonts;  // RTF font number to document table index
    std::unordered_map<std::string, int> fontsByName;  // the document's table
    // Font 0 when the document has no \deff.
    int defaultFont = 0;
    // The RTF number and name of the font-table entry being read.
    int fontNumber = 0;
    std::string fontName;
    // Colour table entries in order; an empty one is the automatic colour.
    std::vector<std::optional<std::uint32_t>> colors;
    std::optional<std::uint32_t> colorEntry;

    // Text in the current format not yet made a run.
    std::string pending;
    Paragraph paragraph;
    RichDocument document;
    std::string problem;
};

RtfReadResult readPlainText(std::string_view bytes, std::size_t maxLength)
{
    std::string text;
    // Bytes that are valid UTF-8 are taken as they are; anything else is decoded byte by byte
    // through cp1252ToUnicode.
    if (isValidUtf8(bytes)) {
        text.assign(bytes);
    } else {
        for (char c : bytes)
            appendUtf8(text, cp1252ToUnicode(static_cast<unsigned char>(c)));
    }
    RtfReadResult result;
    // Empty input gives a document with no paragraphs at all.
    if (text.empty())
        return result;
    CharFormat plain;
    // Every run gets the editor's size, so it is written with the size it is shown in.
    plain.halfPoints = editorHalfPoints;
    LengthLimit limit(maxLength);
    std::vector<Paragraph>& paragraphs = result.document.paragraphs;
    std::size_t start = 0;
    for (;;) {
        // CR, LF and CRLF each end a line; e.g. "a\r\nb\n" gives the paragraphs "a", "b" and an
        // empty last one.
        const std::size_t end = text.find_first_of("\r\n", start);
        const std::string_view whole =
            std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Each line after the first costs one break unit before any of its text.
        if (!paragraphs.empty() && !limit.takeBreak(paragraphs.size())) {
            result.cut = true;
            break;
        }
        std::string line;
        for (std::size_t at = 0; at < whole.size();) {
            const std::size_t from = at;
            const char32_t ch = nextUtf8(whole, at);
            // Control characters other than tab are dropped and not counted.
            if (ch < 0x20 && ch != '\t')
                continue;
            if (!limit.takeCharacter(ch, paragraphs.size())) {
                result.cut = true;
                break;
            }
            // The character's own UTF-8 bytes are copied unchanged.
            line.append(whole.substr(from, at - from));
        }
        Paragraph p;
        // An empty line is a paragraph with no runs.
        if (!line.empty())
            p.runs.push_back(TextRun{std::move(line), plain});
        paragraphs.push_back(std::move(p));
        if (result.cut || end == std::string::npos)
            break;
        // A CRLF is stepped over as one break, while "\n\r" counts as two.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    if (result.cut)
        result.problem = cutProblem;
    return result;
}

}  // namespace

RtfReadResult readRtf(std::string_view bytes, std::size_t maxLength)
{
    // Leading whitespace before "{\rtf" is allowed and dropped.
    std::size_t first = 0;
    while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\t' || bytes[first] == '\r' ||
                                    bytes[first] == '\n'))
        ++first;
    if (bytes.substr(first, 5) != "{\\rtf")
        return readPlainText(bytes, maxLength);
    // The Reader sees the input from the opening brace on, so its first byte opens the document's
    // group.
    return Reader(bytes.substr(first), maxLength).read();
}

const std::string& RichDocument::fontName(const CharFormat& format) const
{
    // A static empty string, so the reference returned stays valid after the call.
    static const std::string none;
    return format.font >= 0 && static_cast<std::size_t>(format.font) < fonts.size() ? fonts[format.font] : none;
}

int RichDocument::fontIndex(const std::string& name)
{
    if (name.empty())
        return noFont;
    // Linear search; a name already in the table keeps its index, and indexes never change once
    // given.
    const auto known = std::find(fonts.begin(), fonts.end(), name);
    if (known != fonts.end())
        return static_cast<int>(known - fonts.begin());
    fonts.push_back(name);
    return static_cast<int>(fonts.size()) - 1;
}

bool RichDocument::operator==(const RichDocument& other) const
{
    if (paragraphs.size() != other.paragraphs.size())
        return false;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const Paragraph& a = paragraphs[i];
        const Paragraph& b = other.paragraphs[i];
        if (a.alignment != b.alignment || a.bullet != b.bullet || a.leftIndent != b.leftIndent ||
            a.rightIndent != b.rightIndent || a.firstIndent != b.firstIndent || a.runs.size() != b.runs.size())
            return false;
        for (std::size_t r = 0; r < a.runs.size(); ++r) {
            // Copies, so the font index can be cleared for the rest of the comparison.
            CharFormat fa = a.runs[r].format;
            CharFormat fb = b.runs[r].format;
            if (a.runs[r].text != b.runs[r].text || fontName(fa) != other.fontName(fb))
                return false;
            // Fonts were compared by name above; clearing both indexes lets the defaulted ==
            // compare the rest. E.g. a run on font 0 of ["Arial"] equals one on font 1 of
            // ["Times", "Arial"].
            fa.font = fb.font = noFont;
            if (fa != fb)
                return false;
        }
    }
    return true;
}

std::string RichDocument::plainText() const
{
    std::string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0)
            out += '\n';
        for (const TextRun& run : paragraphs[i].runs) {
            std::size_t p = 0;
            for (;;) {
                // A line break is the three UTF-8 bytes of U+2028, hence the step of 3 after it.
                const std::size_t br = run.text.find(lineBreak, p);
                out.append(run.text, p, br == std::string::npos ? std::string::npos : br - p);
                if (br == std::string::npos)
                    break;
                out += '\n';
                p = br + 3;
            }
        }
    }
    return out;
}
