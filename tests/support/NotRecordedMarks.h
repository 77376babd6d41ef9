#pragma once
#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

#include "displays/EcgPaper.h"

// What a strip's picture and a printed page show where a lead was not
// recorded: where the notes stand and whether trace lies under them.

// ---- strips ----------------------------------------------------------------

// A run of writing in the label colour just above a row's baseline, in
// columns [left, right) of the paper.
struct StripNote {
    int row = 0;
    int left = 0;
    int right = 0;
    // Trace (dark) pixels in the row's band in the note's columns or beside
    // them.
    bool overTrace = false;
    int width() const { return right - left; }
};

// The notes of a strip's picture whose rows carry the leads named, at their
// middles, left of the calibration pulse (the last major square). A lead's
// name, in the strip's font made bold at its row's top left (5 pixels in, 10
// down), is no note; nor are runs of a few columns (the selected beat's
// frame is grey too).
inline std::vector<StripNote> notesOnStrip(const QImage& picture, const QSize& paper, const QStringList& leads,
                                           const QColor& label, QFont font)
{
    font.setBold(true);
    const QFontMetrics names(font);
    std::vector<StripNote> notes;
    const int traceWidth = paper.width() - paper.width() / 25 - 4;
    const int rows = static_cast<int>(leads.size());
    const int band = rows > 0 ? paper.height() / rows : 0;
    for (int k = 0; k < rows; ++k) {
        const int top = k * band, bottom = (k + 1) * band, middle = (top + bottom) / 2;
        const QRect name = QRect(5, top + 10, names.horizontalAdvance(leads[k]), names.height()).adjusted(-2, -2, 2, 2);
        std::vector<char> writing(static_cast<std::size_t>(traceWidth), 0), trace(writing);
        for (int x = 0; x < traceWidth; ++x)
            for (int y = top; y < bottom; ++y) {
                const QColor c = picture.pixelColor(x, y);
                trace[static_cast<std::size_t>(x)] |= qGray(c.rgb()) < 100;
                if (y >= middle - 30 && y <= middle && !name.contains(x, y))
                    writing[static_cast<std::size_t>(x)] |=
                        std::abs(c.red() - label.red()) < 40 && c.red() == c.green() && c.green() == c.blue();
            }
        // Letters and the spaces between words make one run.
        for (int x = 0; x < traceWidth;) {
            if (!writing[static_cast<std::size_t>(x)]) {
                ++x;
                continue;
            }
            StripNote note{k, x, x + 1, false};
            for (int gap = 0; x < traceWidth && gap <= 8; ++x) {
                gap = writing[static_cast<std::size_t>(x)] ? 0 : gap + 1;
                if (!gap)
                    note.right = x + 1;
            }
            if (note.width() <= 6)
                continue;
            for (int c = std::max(0, note.left - 1); c < std::min(traceWidth, note.right + 1); ++c)
                note.overTrace = note.overTrace || trace[static_cast<std::size_t>(c)];
            notes.push_back(note);
        }
    }
    return notes;
}

// Whether a run is as wide as one of the texts written whole in a font
// (within a few pixels the label colour loses at the letters' edges).
inline bool writtenWhole(const StripNote& note, const QFont& font, const QStringList& texts)
{
    const QFontMetrics metrics(font);
    return std::any_of(texts.begin(), texts.end(), [&](const QString& text) {
        return std::abs(metrics.boundingRect(text).width() - note.width()) <= 4;
    });
}

// ---- pages -----------------------------------------------------------------

// Words of a PDF page as pdftotext -bbox places them, in points.
struct PrintedWord {
    QRectF box;
    QString text;
};

inline std::vector<PrintedWord> wordsOnPage(const QString& pdf, int page)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QString::number(page),
                                             QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")});
    tool.waitForFinished(60000);
    const QString text = QString::fromUtf8(tool.readAllStandardOutput());
    static const QRegularExpression word(
        QStringLiteral(R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re"));
    std::vector<PrintedWord> words;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        words.push_back({QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())),
                         m.captured(5).replace(QStringLiteral("&amp;"), QStringLiteral("&"))});
    }
    return words;
}

// The phrases a page prints, each where its words follow one another on a
// line, longest phrase first; a word takes part in one phrase at most.
inline std::vector<PrintedWord> phrasesOnPage(const std::vector<PrintedWord>& words, QStringList phrases)
{
    std::sort(phrases.begin(), phrases.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    std::vector<char> used(words.size(), 0);
    std::vector<PrintedWord> found;
    for (const QString& phrase : phrases) {
        const QStringList parts = phrase.split(QLatin1Char(' '));
        for (std::size_t k = 0; k + parts.size() <= words.size(); ++k) {
            bool match = true;
            QRectF box = words[k].box;
            for (int p = 0; p < parts.size() && match; ++p) {
                const PrintedWord& w = words[k + static_cast<std::size_t>(p)];
                match = !used[k + static_cast<std::size_t>(p)] && w.text == parts[p] &&
                        std::abs(w.box.top() - words[k].box.top()) < 1;
                box = box.united(w.box);
            }
            if (!match)
                continue;
            for (int p = 0; p < parts.size(); ++p)
                used[k + static_cast<std::size_t>(p)] = 1;
            found.push_back({box, phrase});
        }
    }
    return found;
}

// The not-recorded texts a page prints.
inline std::vector<PrintedWord> notRecordedOnPage(const std::vector<PrintedWord>& words,
                                                  const ecgpaper::NotRecordedTexts& texts)
{
    return phrasesOnPage(words, {texts.note, texts.mark, texts.explained});
}

// The rows of the page's leads, from where their names print: a row starts
// a third of a centimetre (a sixth of four major squares) left of its name,
// is as wide as the columns are apart and runs down to the next row's name.
inline std::vector<PrintedWord> leadRowsOnPage(const std::vector<PrintedWord>& words, const QStringList& leads)
{
    constexpr double mm = 72.0 / 25.4;
    std::vector<PrintedWord> names;
    for (const PrintedWord& w : words)
        if (leads.contains(w.text))
            names.push_back(w);
    double columnWidth = 0, pitch = 0;
    for (const PrintedWord& a : names)
        for (const PrintedWord& b : names) {
            const double across = b.box.left() - a.box.left(), down = b.box.top() - a.box.top();
            if (across > 2 * mm && (columnWidth == 0 || across < columnWidth))
                columnWidth = across;
            if (std::abs(across) < 2 * mm && down > 1 && (pitch == 0 || down < pitch))
                pitch = down;
        }
    std::vector<PrintedWord> rows;
    for (const PrintedWord& n : names)
        rows.push_back({QRectF(n.box.left() - 10.0 / 3 * mm, n.box.top(), columnWidth, pitch), n.text});
    return rows;
}

// Whether the page, rendered at `dpi`, carries trace between x0 and x1 and
// y0 and y1 (points): a run of 1.5 mm of pixel columns that each hold a dark
// pixel there. The grid's dots, a millimetre apart, make no such run.
inline bool traceOnPage(const QImage& page, double dpi, double x0, double x1, double y0, double y1)
{
    const double scale = dpi / 72.0;
    const int run = static_cast<int>(1.5 / 25.4 * dpi);
    int longest = 0;
    for (int x = std::max(0, static_cast<int>(x0 * scale)), n = 0; x < std::min(page.width(), static_cast<int>(x1 * scale));
         ++x) {
        bool dark = false;
        for (int y = std::max(0, static_cast<int>(y0 * scale)); y < std::min(page.height(), static_cast<int>(y1 * scale)) && !dark;
             ++y)
            dark = qGray(page.pixel(x, y)) < 80;
        n = dark ? n + 1 : 0;
        longest = std::max(longest, n);
    }
    return longest >= run;
}

// The first page of a PDF rendered at `dpi` without smoothing, so that a
// hairline trace stays black, saved as pngBase.png.
inline QImage inkPage(const QString& pdf, double dpi, const QString& pngBase)
{
    QProcess::execute(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), QStringLiteral("-aa"),
                       QStringLiteral("no"), QStringLiteral("-aaVector"), QStringLiteral("no"), QStringLiteral("-singlefile"),
                       QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), pdf, pngBase});
    return QImage(pngBase + QStringLiteral(".png"));
}

// Whether trace lies under a printed note: along the 3 mm below its text,
// where the row's baseline runs.
inline bool traceUnder(const QImage& page, double dpi, const QRectF& note)
{
    constexpr double mm = 72.0 / 25.4;
    return traceOnPage(page, dpi, note.left(), note.right(), note.bottom() + 0.2 * mm, note.bottom() + 3 * mm);
}

// Every not-recorded text on a page (rendered at `dpi`) stands whole inside
// its lead's row with no trace under it; answers the texts.
inline std::vector<PrintedWord> expectNotesOnBlankPaper(const QString& pdf, const QImage& page, double dpi,
                                                        const ecgpaper::NotRecordedTexts& texts)
{
    const std::vector<PrintedWord> words = wordsOnPage(pdf, 1);
    const std::vector<PrintedWord> rows =
        leadRowsOnPage(words, {QStringLiteral("I"), QStringLiteral("II"), QStringLiteral("III"), QStringLiteral("aVR"),
                               QStringLiteral("aVL"), QStringLiteral("aVF"), QStringLiteral("V1"), QStringLiteral("V2"),
                               QStringLiteral("V3"), QStringLiteral("V4"), QStringLiteral("V5"), QStringLiteral("V6")});
    const std::vector<PrintedWord> notes = notRecordedOnPage(words, texts);
    for (const PrintedWord& note : notes) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const PrintedWord& r) {
            return r.box.top() <= note.box.center().y() && note.box.center().y() < r.box.bottom() &&
                   r.box.left() <= note.box.center().x() && note.box.center().x() < r.box.right();
        });
        const std::string where = "\"" + note.text.toStdString() + "\" from x " + std::to_string(note.box.left()) +
                                  " to " + std::to_string(note.box.right()) + " pt, y " + std::to_string(note.box.top());
        if (row == rows.end()) {
            ADD_FAILURE() << where << " in no lead's row";
            continue;
        }
        EXPECT_GE(note.box.left(), row->box.left()) << where << " in the row of " << row->text.toStdString();
        EXPECT_LE(note.box.right(), row->box.right()) << where << " in the row of " << row->text.toStdString();
        EXPECT_FALSE(traceUnder(page, dpi, note.box)) << where << " in the row of " << row->text.toStdString();
    }
    return notes;
}
