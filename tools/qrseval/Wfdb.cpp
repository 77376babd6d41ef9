/*
 * Reads a WFDB record from disk: the header text, the signal files in formats 16 and 212, and the
 * binary annotation file. readRecord ties these together. It parses NAME.hea, checks that the
 * header names the record, decodes the signal files the header lists from the same folder, and, if
 * asked, parses NAME.atr. Each problem is thrown as a TextError that begins with the file's path,
 * followed by the line number for a header or the byte offset for annotations.
 */
#include "tools/qrseval/Wfdb.h"

#include "platform/TextError.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

namespace wfdb {

namespace {

[[noreturn]] void fail(const std::string& file, const std::string& problem) {
    throw TextError(file + ": " + problem);
}

// Line numbers count every header line from 1, blank and comment lines included.
[[noreturn]] void failAtLine(const std::string& file, int line, const std::string& problem) {
    fail(file, "line " + std::to_string(line) + ": " + problem);
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::error_code ec;
    // The error-code overload keeps is_directory from throwing when the path does not exist, and
    // then opening the file reports the problem.
    if (std::filesystem::is_directory(path, ec)) fail(path, "is a folder, not a file");
    // Opening at the end makes tellg give the file's size; the stream is then rewound so the file
    // can be read whole.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) fail(path, "cannot open the file");
    const std::streamoff size = in.tellg();
    if (size < 0) fail(path, "cannot read the file");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) fail(path, "read error");
    return bytes;
}

struct Token {
    std::string text;
    std::size_t begin;  // position in the line
};

// Splits on spaces and tabs only. Each token keeps its starting column, so the description field
// can be cut from the raw line with its inner spacing intact.
std::vector<Token> tokenize(const std::string& line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        std::size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        tokens.push_back({line.substr(b, i - b), b});
    }
    return tokens;
}

// Whole-token integer; anything left over is an error.
template <typename Int>
bool toInt(const std::string& s, Int& out) {
    if (s.empty()) return false;
    const char* b = s.data();
    // from_chars does not take a leading '+', so it is skipped here; the whole token must still be
    // consumed, so "12a" fails, and so does a lone "+".
    if (*b == '+') ++b;
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Whole-token finite number ("inf" and "nan" are refused).
bool toNumber(const std::string& s, long double& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars can parse "inf" and "nan", which isfinite then rejects; trailing text such as
    // "360Hz" fails the end-of-token check.
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

template <typename Int>
Int intField(const std::string& s, const char* what, const std::string& file, int line) {
    Int v{};
    if (!toInt(s, v)) failAtLine(file, line, std::string("bad ") + what + " \"" + s + "\"");
    return v;
}

// "212", "16", "212x1", "16:0", "16+512": format, then samples per frame,
// skew and byte offset. Only one sample per frame and no skew are read.
void parseFormat(const std::string& s, SignalSpec& signalSpec, const std::string& file, int line) {
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // The leading digits are the format number; an empty run, as in "x1", fails intField.
    signalSpec.format = intField<int>(s.substr(0, i), "signal format", file, line);
    std::size_t next = i;
    // Reads an optional number introduced by its tag. The tags are tried in the fixed order 'x',
    // ':', '+', so any other order leaves text over: in "212+512x1" the '+' part stops at 'x', and
    // the line is refused.
    auto part = [&](char tag) -> std::string {
        if (next >= s.size() || s[next] != tag) return {};
        std::size_t b = ++next;
        while (next < s.size() && s[next] >= '0' && s[next] <= '9') ++next;
        return s.substr(b, next - b);
    };
    std::string perFrame = part('x');
    std::string skew = part(':');
    std::string offset = part('+');
    if (next != s.size()) failAtLine(file, line, "bad signal format \"" + s + "\"");
    if (signalSpec.format != 212 && signalSpec.format != 16)
        failAtLine(file, line, "signal format " + std::to_string(signalSpec.format) + " is not supported (212 and 16 are)");
    // A frame count or a skew is accepted only when it states the default value, 1 or 0.
    if (!perFrame.empty() && intField<int>(perFrame, "samples per frame", file, line) != 1)
        failAtLine(file, line, "more than one sample per frame is not supported");
    if (!skew.empty() && intField<int>(skew, "skew", file, line) != 0)
        failAtLine(file, line, "skewed signals are not supported");
    // The byte offset is where readSignals starts decoding the file.
    if (!offset.empty()) signalSpec.byteOffset = intField<long long>(offset, "byte offset", file, line);
}

// "200", "200(1024)", "200/mV", "200(1024)/mV".
void parseGain(const std::string& s, SignalSpec& signalSpec, bool& hasBaseline, const std::string& file, int line) {
    // The gain is the text before the first '(' or '/': "200(1024)/mV" gives gain 200, baseline
    // 1024 and units "mV".
    std::size_t end = s.find_first_of("(/");
    if (!toNumber(s.substr(0, end), signalSpec.gain))
        failAtLine(file, line, "bad gain \"" + s + "\"");
    if (end == std::string::npos) return;
    std::size_t i = end;
    if (s[i] == '(') {
        std::size_t close = s.find(')', i);
        if (close == std::string::npos) failAtLine(file, line, "bad gain \"" + s + "\"");
        signalSpec.baseline = intField<int>(s.substr(i + 1, close - i - 1), "baseline", file, line);
        // hasBaseline tells parseHeader not to replace this baseline with the ADC zero.
        hasBaseline = true;
        i = close + 1;
    }
    if (i < s.size()) {
        // After the baseline, only '/' followed by at least one character may come, so "200/" and
        // "200(0)x" are refused.
        if (s[i] != '/' || i + 1 == s.size()) failAtLine(file, line, "bad gain \"" + s + "\"");
        signalSpec.units = s.substr(i + 1);
    }
}

// A file name of a header may only name a file beside the header: no folder
// part, no parent reference, not standard input.
void checkSignalFileName(const std::string& name, const std::string& file, int line) {
    // The name is later joined to the header's folder, so these checks keep every signal file
    // inside that folder.
    if (name.empty() || name == "-" || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        failAtLine(file, line, "signal file name \"" + name + "\" must name a file in the record's folder");
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // A bare name lies in the current folder and "/rec" in the root: "db/100" gives "db", "100"
    // gives ".".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // An empty or "." folder leaves the name alone, so a record in the current folder is read by
    // its bare name.
    if (folder.empty() || folder == ".") return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Data fields are 10-bit two's complement: 0x3FF gives -1, 0x200 gives -512, and 0x1FF stays 511.
int signExtend10(int v) { return (v & 0x200) ? v - 0x400 : v; }

}  // namespace

bool isBeat(int code) {
    // Beat codes form one contiguous range plus two codes outside it.
    return (code >= kNormal && code <= kUnclassifiable) || code == kAtrialEscape || code == kPacedFusion;
}

std::string recordNameOf(const std::string& recordPath) {
    std::size_t slash = recordPath.rfind('/');
    // The record name is the path's last component; nothing is stripped from it, since the record
    // path carries no extension.
    return slash == std::string::npos ? recordPath : recordPath.substr(slash + 1);
}

int checksum16(const std::vector<int>& samples) {
    // Unsigned addition wraps instead of overflowing, so the sum is taken modulo 65536 and then
    // read as a signed 16-bit value: samples summing to 40000 give -25536.
    std::uint32_t sum = 0;
    for (int v : samples) sum += static_cast<std::uint32_t>(v);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(sum & 0xFFFFu));
}

Header parseHeader(const std::string& text, const std::string& file) {
    Header h;
    bool haveRecordLine = false;
    std::size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        ++lineNo;
        // A trailing CR is dropped, so headers with CRLF line ends parse the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<Token> t = tokenize(line);
        // Blank lines, and lines whose first token starts with '#', are skipped; they still count
        // toward line numbers.
        if (t.empty() || t[0].text[0] == '#') continue;

        if (!haveRecordLine) {
            // The first other line is the record line: the name, then an optional signal count,
            // sampling frequency and sample count.
            haveRecordLine = true;
            h.recordName = t[0].text;
            // A '/' in the record name marks a multi-segment record, which this reader refuses.
            if (h.recordName.find('/') != std::string::npos)
                failAtLine(file, lineNo, "multi-segment records are not supported");
            if (t.size() > 1) {
                h.signalCount = intField<int>(t[1].text, "signal count", file, lineNo);
                if (h.signalCount < 0) failAtLine(file, lineNo, "bad signal count \"" + t[1].text + "\"");
            }
            if (t.size() > 2) {
                const std::string& f = t[2].text;
                // Only the text before the first '/' or '(' is read as the frequency, which must
                // be a finite positive number; the rest of the field is ignored.
                if (!toNumber(f.substr(0, f.find_first_of("/(")), h.samplingFrequency) || !(h.samplingFrequency > 0))
                    failAtLine(file, lineNo, "bad sampling frequency \"" + f + "\"");
            }
            if (t.size() > 3) {
                h.sampleCount = intField<long long>(t[3].text, "sample count", file, lineNo);
                if (h.sampleCount < 0) failAtLine(file, lineNo, "bad sample count \"" + t[3].text + "\"");
            }
            continue;
        }

        // This is checked before the line is parsed, so a surplus signal line is refused at its
        // own line number.
        if ((int)h.signals.size() == h.signalCount)
            failAtLine(file, lineNo, "more signal lines than the " + std::to_string(h.signalCount) + " signals announced");
        if (t.size() < 2) failAtLine(file, lineNo, "a signal line needs a file name and a format");
        SignalSpec s;
        s.fileName = t[0].text;
        checkSignalFileName(s.fileName, file, lineNo);
        parseFormat(t[1].text, s, file, lineNo);
        bool hasBaseline = false;
        if (t.size() > 2) parseGain(t[2].text, s, hasBaseline, file, lineNo);
        if (t.size() > 3) s.adcResolution = intField<int>(t[3].text, "ADC resolution", file, lineNo);
        // An absent or zero resolution defaults by format: 12 bits for 212, 16 bits for 16.
        if (s.adcResolution == 0) s.adcResolution = s.format == 212 ? 12 : 16;
        if (t.size() > 4) s.adcZero = intField<int>(t[4].text, "ADC zero", file, lineNo);
        // This runs after the ADC zero is read, so a gain with no baseline in parentheses takes
        // the ADC zero that comes later on the line.
        if (!hasBaseline) s.baseline = s.adcZero;
        // The initial value defaults to the ADC zero, but it is checked against the data only when
        // the header gives it.
        s.initialValue = s.adcZero;
        if (t.size() > 5) {
            s.initialValue = intField<int>(t[5].text, "initial value", file, lineNo);
            s.hasInitialValue = true;
        }
        if (t.size() > 6) {
            s.checksum = intField<int>(t[6].text, "checksum", file, lineNo);
            s.hasChecksum = true;
        }
        if (t.size() > 7) s.blockSize = intField<int>(t[7].text, "block size", file, lineNo);
        if (t.size() > 8) {
            // The description is everything from the ninth token to the end of the line, inner
            // spaces included, with trailing blanks trimmed.
            std::string d = line.substr(t[8].begin);
            while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.pop_back();
            s.description = d;
        }
        h.signals.push_back(s);
    }
    if (!haveRecordLine) fail(file, "no record line");
    // A header with fewer signal lines than it announces is refused here.
    if ((int)h.signals.size() != h.signalCount)
        fail(file, "announces " + std::to_string(h.signalCount) + " signals but describes " +
                       std::to_string(h.signals.size()));
    return h;
}

Header readHeader(const std::string& headerPath) {
    std::vector<std::uint8_t> bytes = readBytes(headerPath);
    return parseHeader(std::string(bytes.begin(), bytes.end()), headerPath);
}

// Returns one vector per header signal, all of the same length; no signal file is read until the
// whole file layout has passed its checks.
std::vector<std::vector<int>> readSignals(const Header& header, const std::string& folder) {
    std::vector<std::vector<int>> out(header.signals.size());
    long long commonLength = -1;

    // Consecutive signals with the same file name share that file, one sample
    // of each per frame. The layout is checked before any file is read.
    struct Group {
        std::size_t first, end;
        std::string path;
    };
    std::vector<Group> groups;
    std::set<std::string> seen;
    // Each run of consecutive signals with one file name becomes a group. A name that reappears
    // after a different name is refused, and so is a file that mixes formats.
    for (std::size_t first = 0; first < header.signals.size();) {
        const SignalSpec& lead = header.signals[first];
        std::size_t end = first + 1;
        while (end < header.signals.size() && header.signals[end].fileName == lead.fileName) ++end;
        const std::string path = joinPath(folder, lead.fileName);
        if (!seen.insert(lead.fileName).second) fail(path, "its signals are not listed together in the header");
        for (std::size_t k = first; k < end; ++k)
            if (header.signals[k].format != lead.format) fail(path, "signals of one file with different formats");
        groups.push_back({first, end, path});
        first = end;
    }

    for (const Group& g : groups) {
        const std::size_t first = g.first;
        const std::size_t end = g.end;
        const std::string& path = g.path;
        const SignalSpec& lead = header.signals[first];
        const std::size_t n = end - first;
        std::vector<std::uint8_t> bytes = readBytes(path);
        // The offset may equal the file size, which leaves an empty stream and zero frames.
        if (lead.byteOffset > (long long)bytes.size()) fail(path, "truncated: shorter than its byte offset");
        const std::uint8_t* b = bytes.data() + lead.byteOffset;
        const unsigned long long size = bytes.size() - lead.byteOffset;

        // Format 16 stores one sample in 2 bytes, while 212 stores 2 samples in 3 bytes, and 2
        // trailing bytes still hold one sample: 10 bytes give 6 samples, 11 bytes give 7.
        const unsigned long long streamSamples =
            lead.format == 16 ? size / 2 : (size / 3) * 2 + (size % 3 >= 2 ? 1 : 0);
        // A partial last frame is dropped: 7 samples over 2 signals make 3 frames.
        const long long frames = (long long)(streamSamples / n);
        long long length = frames;
        // When the header gives a sample count, the file must hold at least that many frames, and
        // only those frames are decoded; without a count, the file's own frame count is used.
        if (header.sampleCount > 0) {
            if (frames < header.sampleCount)
                fail(path, "truncated: holds " + std::to_string(frames) + " of the " +
                               std::to_string(header.sampleCount) + " samples per signal the header gives");
            length = header.sampleCount;
        }
        // Every file of the record must yield the same length.
        if (commonLength >= 0 && commonLength != length)
            fail(path, "holds " + std::to_string(length) + " samples per signal, other files " +
                           std::to_string(commonLength));
        commonLength = length;

        // Sample k of the interleaved stream belongs to signal first + k % n, at frame k / n.
        for (std::size_t k = first; k < end; ++k) out[k].resize(length);
        const unsigned long long total = (unsigned long long)length * n;
        if (lead.format == 16) {
            for (unsigned long long k = 0; k < total; ++k) {
                // Each sample is a little-endian 16-bit value read as signed.
                int v = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2 * k] | (b[2 * k + 1] << 8)));
                out[first + k % n][k / n] = v;
            }
        } else {  // 212: two 12-bit samples in three bytes
            for (unsigned long long k = 0; k < total; ++k) {
                const std::uint8_t* p = b + (k / 2) * 3;
                // Even samples take the first byte as their low 8 bits and the low nibble of the
                // second byte as their high bits; odd samples take the third byte and the high
                // nibble of the second. The bytes 34 12 56 (hex) give 0x234 and 0x156.
                int v = (k % 2 == 0) ? (p[0] | ((p[1] & 0x0F) << 8)) : (p[2] | ((p[1] & 0xF0) << 4));
                // Values from 0x800 up are negative 12-bit numbers, so 0xFFF becomes -1.
                if (v & 0x800) v -= 0x1000;
                out[first + k % n][k / n] = v;
            }
        }

        for (std::size_t k = first; k < end; ++k) {
            const SignalSpec& s = header.signals[k];
            const std::string which = "signal " + std::to_string(k) + (s.description.empty() ? "" : " (" + s.description + ")");
            // The initial value and the checksum are checked after decoding; the checksum covers
            // only the samples kept, up to the header's sample count.
            if (s.hasInitialValue && length > 0 && out[k][0] != s.initialValue)
                fail(path, which + ": first sample " + std::to_string(out[k][0]) + " differs from the header's " +
                               std::to_string(s.initialValue));
            if (s.hasChecksum && checksum16(out[k]) != s.checksum)
                fail(path, which + ": checksum " + std::to_string(checksum16(out[k])) + " differs from the header's " +
                               std::to_string(s.checksum));
        }
    }
    return out;
}

// Walks 16-bit little-endian words, each with a 6-bit code above 10 bits of data, until an
// all-zero word; running out of bytes before that word is an error.
std::vector<Annotation> parseAnnotations(const std::vector<std::uint8_t>& bytes, const std::string& file) {
    std::vector<Annotation> out;
    const std::size_t size = bytes.size();
    std::size_t pos = 0;
    long long time = 0;
    int channel = 0;
    int number = 0;
    auto word = [&](std::size_t at) { return bytes[at] | (bytes[at + 1] << 8); };
    auto where = [&](std::size_t at) { return "byte " + std::to_string(at) + ": "; };
    // Modifier words apply to the last annotation read, so one that comes before any annotation is
    // refused.
    auto current = [&](std::size_t at, const char* field) -> Annotation& {
        if (out.empty()) fail(file, where(at) + field + " field before any annotation");
        return out.back();
    };

    for (;;) {
        if (pos + 2 > size) fail(file, "truncated: no end mark after " + std::to_string(out.size()) + " annotations");
        const std::size_t at = pos;
        const int w = word(pos);
        pos += 2;
        if (w == 0) break;
        const int code = w >> 10;
        const int data = w & 0x3FF;
        switch (code) {
            case kSkip: {
                // A 32-bit interval, high 16-bit word first, each word little-endian.
                if (pos + 4 > size) fail(file, where(at) + "truncated skip interval");
                const std::uint32_t v = (std::uint32_t(word(pos)) << 16) | std::uint32_t(word(pos + 2));
                // The interval is signed, so a skip can move time backwards; a negative time is
                // caught only when the next annotation is added.
                time += static_cast<std::int32_t>(v);
                pos += 4;
                break;
            }
            case kNum:
                // num and channel values also carry over to every later annotation until changed,
                // whereas a subtype applies only to the annotation before it.
                number = signExtend10(data);
                current(at, "num").number = number;
                break;
            case kSub:
                current(at, "subtype").subtype = signExtend10(data);
                break;
            case kChn:
                channel = data;
                current(at, "channel").channel = channel;
                break;
            case kAux: {
                Annotation& a = current(at, "aux");
                const std::size_t stored = data + (data & 1);  // padded to a whole word
                if (pos + stored > size) fail(file, where(at) + "truncated aux text");
                std::string text(reinterpret_cast<const char*>(bytes.data() + pos), data);
                // The text stops at its first NUL; a length of 5 consumes 6 bytes.
                a.aux = text.substr(0, text.find('\0'));
                pos += stored;
                break;
            }
            default: {
                // Any other code up to 49 is an annotation, including code 0 with nonzero data,
                // and its data is the time since the previous one; higher codes not handled above
                // are refused.
                if (code > 49) fail(file, where(at) + "unknown annotation word " + std::to_string(code));
                time += data;
                if (time < 0) fail(file, where(at) + "annotation before the start of the record");
                Annotation a;
                a.time = time;
                a.code = code;
                a.channel = channel;
                a.number = number;
                out.push_back(a);
            }
        }
    }
    return out;
}

std::vector<Annotation> readAnnotations(const std::string& annotationPath) {
    return parseAnnotations(readBytes(annotationPath), annotationPath);
}

Record readRecord(const std::string& recordPath, bool withAnnotations) {
    Record r;
    r.path = recordPath;
    r.name = recordNameOf(recordPath);
    // The header is NAME.hea beside the record path and must name the same record; the signals
    // come from the record's folder, and the annotations from NAME.atr.
    const std::string headerPath = recordPath + ".hea";
    r.header = readHeader(headerPath);
    if (r.header.recordName != r.name)
        fail(headerPath, "describes record \"" + r.header.recordName + "\", not \"" + r.name + "\"");
    r.samples = readSignals(r.header, folderOf(recordPath));
    if (withAnnotations) r.annotations = readAnnotations(recordPath + ".atr");
    return r;
}

}  // namespace wfdb
