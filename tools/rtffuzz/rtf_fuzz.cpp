// libFuzzer target for the RTF reader and writer. Built with clang by
// build.sh beside it (not by the project's own build):
//   tools/rtffuzz/build.sh && build-fuzz/rtf_fuzz -rss_limit_mb=512 -max_len=200000 corpus/
// Every input must read without a crash or a sanitizer report, keep each
// font name once and within its length, stop at the length limit when one
// is given, and come back unchanged through the writer and the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/RtfReader.h"
#include "platform/RtfWriter.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::size_t lengthOf(const richtext::RichDocument& d)
{
    // As the limit counts: UTF-16 units, a paragraph break as one.
    std::size_t n = d.paragraphs.empty() ? 0 : d.paragraphs.size() - 1;
    for (const auto& p : d.paragraphs)
        for (const auto& r : p.runs)
            for (unsigned char c : r.text)
                n += (c & 0xC0) != 0x80 ? ((c >= 0xF0) ? 2 : 1) : 0;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const RtfReadResult read = readRtf(input);
    for (const std::string& font : read.document.fonts)
        check(!font.empty() && font.size() <= maxRtfFontNameLength);
    for (std::size_t i = 0; i < read.document.fonts.size(); ++i)
        for (std::size_t j = i + 1; j < read.document.fonts.size(); ++j)
            check(read.document.fonts[i] != read.document.fonts[j]);

    const RtfReadResult limited = readRtf(input, 950);
    check(lengthOf(limited.document) <= 950);
    check(!limited.cut || !limited.ok());

    if (input.substr(0, 5) == "{\\rtf") {
        const std::string written = writeRtf(read.document);
        const RtfReadResult again = readRtf(written);
        check(again.ok());
        check(again.document == read.document);
        check(writeRtf(again.document) == written);
    }
    return 0;
}
