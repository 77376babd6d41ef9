#include "reports/engine/RichTextContent.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QImage>
#include <QStringDecoder>

#include <cctype>

namespace rpt {

namespace {

// The paint device the documents are laid out on: 10 pixels per millimetre.
QPaintDevice* layoutDevice()
{
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(static_cast<int>(richTextPixelsPerMM * 1000));
        image.setDotsPerMeterY(static_cast<int>(richTextPixelsPerMM * 1000));
        return image;
    }();
    return &device;
}

QChar windows1252(unsigned char byte)
{
    static const char16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(high[byte - 0x80]);
    return QChar(byte);
}

}  // namespace

QString richTextPlainText(const std::string& content)
{
    if (content.rfind("{\\rtf", 0) != 0)
        return QString::fromUtf8(content.c_str());
    QString out;
    // Depth at which a group that prints nothing (tables, pictures,
    // "\*" destinations) was entered; -1 when none is being skipped.
    int depth = 0;
    int skipFrom = -1;
    int skipAfterUnicode = 0;
    const std::size_t n = content.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = content[i];
        if (c == '{') {
            ++depth;
            continue;
        }
        if (c == '}') {
            if (skipFrom == depth)
                skipFrom = -1;
            --depth;
            continue;
        }
        if (c == '\r' || c == '\n')
            continue;
        if (c != '\\') {
            if (skipFrom >= 0)
                continue;
            if (skipAfterUnicode > 0) {
                --skipAfterUnicode;
                continue;
            }
            out += windows1252(static_cast<unsigned char>(c));
            continue;
        }
        // A control word or symbol.
        if (i + 1 >= n)
            break;
        const char d = content[i + 1];
        if (d == '\'' && i + 3 < n) {
            const std::string hex = content.substr(i + 2, 2);
            i += 3;
            if (skipFrom >= 0)
                continue;
            if (skipAfterUnicode > 0) {
                --skipAfterUnicode;
                continue;
            }
            out += windows1252(static_cast<unsigned char>(std::strtol(hex.c_str(), nullptr, 16)));
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(d))) {
            ++i;
            if (d == '*' && skipFrom < 0)
                skipFrom = depth;
            else if (skipFrom < 0 && (d == '\\' || d == '{' || d == '}'))
                out += QLatin1Char(d);
            else if (skipFrom < 0 && d == '~')
                out += QChar(0xA0);
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && std::isalpha(static_cast<unsigned char>(content[j])))
            ++j;
        const std::string word = content.substr(i + 1, j - i - 1);
        std::size_t k = j;
        if (k < n && (content[k] == '-' || std::isdigit(static_cast<unsigned char>(content[k])))) {
            ++k;
            while (k < n && std::isdigit(static_cast<unsigned char>(content[k])))
                ++k;
        }
        const std::string parameter = content.substr(j, k - j);
        if (k < n && content[k] == ' ')
            ++k;
        i = k - 1;
        if (skipFrom >= 0)
            continue;
        if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" || word == "pict" ||
            word == "header" || word == "footer")
            skipFrom = depth;
        else if (word == "par" || word == "line")
            out += QLatin1Char('\n');
        else if (word == "tab")
            out += QLatin1Char('\t');
        else if (word == "u" && !parameter.empty()) {
            int code = std::atoi(parameter.c_str());
            if (code < 0)
                code += 65536;
            out += QChar(static_cast<char16_t>(code));
            skipAfterUnicode = 1;
        }
    }
    while (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

std::unique_ptr<QTextDocument> richTextDocument(const std::string& content, double widthMM)
{
    auto document = std::make_unique<QTextDocument>();
    document->documentLayout()->setPaintDevice(layoutDevice());
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9.0);
    document->setDefaultFont(font);
    document->setDocumentMargin(0.5 * richTextPixelsPerMM);
    // Until the RTF reader arrives, the conclusion prints as its plain text.
    document->setPlainText(richTextPlainText(content));
    document->setTextWidth(widthMM * richTextPixelsPerMM);
    return document;
}

}  // namespace rpt
