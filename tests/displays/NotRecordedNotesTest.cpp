#include <gtest/gtest.h>

#include <QFontMetrics>

#include <filesystem>
#include <string>
#include <vector>

#include "support/NotRecordedMarks.h"
#include "DisplayTestSupport.h"
#include "displays/EcgPaper.h"
#include "displays/LinearEcgDisplay.h"

namespace {

using Windows = std::vector<TLeadWindow>;

// What a run of writing on the strip is, told by its width: the note, the
// mark or the note that explains the mark.
std::string kindOf(const StripNote& note, const ecgpaper::NotRecordedTexts& texts)
{
    const QFont font = QApplication::font();
    if (writtenWhole(note, font, {texts.explained}))
        return "explained";
    if (writtenWhole(note, font, {texts.note}))
        return "note";
    if (writtenWhole(note, font, {texts.mark}))
        return "mark";
    return "cut at " + std::to_string(note.width()) + " columns";
}

// Three leads at 250 samples a second, a beat's spike every second on a
// flat line, shown five seconds from 10 s on a strip 1000 pixels wide (200
// a second; each row 130 high, its name above the note's line). Each
// unrecorded stretch of a row gets, left to right, the writing listed:
// nothing where it holds no mark, or where no blank of the strip is wide
// enough to explain the mark.
TEST(NotRecordedNotes, AStretchNarrowerThanTheNoteIsMarkedAndExplainedOnceOrLeftBlank)
{
    ensureApplication();
    struct Case {
        const char* what;
        Windows windows[3];
        std::vector<std::string> written[3];
    } cases[] = {
        {"0.3 s at the start, a lead never recorded beside it",
         {{{10.3f, 20}}, {}, {{0, 20}}},
         {{"mark"}, {"explained"}, {}}},
        {"0.3 s at the end, no wider blank",
         {{{0, 14.7f}}, {{0, 14.7f}}, {{0, 14.7f}}},
         {{}, {}, {}}},
        {"0.3 s between two stretches, the other group's lead beside them",
         {{{0, 12}, {12.3f, 20}}, {{12, 12.3f}}, {{0, 20}}},
         {{"mark"}, {"explained", "note"}, {}}},
        {"too narrow for the mark",
         {{{0, 12}, {12.05f, 20}}, {}, {{0, 20}}},
         {{}, {"note"}, {}}},
        {"wide enough for the note at the start and at the end",
         {{{11, 14}}, {{0, 20}}, {{0, 20}}},
         {{"note", "note"}, {}, {}}},
    };
    // The texts as written in the source (the program's own translations
    // are tried on the review window's strips).
    const ecgpaper::NotRecordedTexts texts =
        ecgpaper::notRecordedTexts([](const char* source) { return QString::fromUtf8(source); });
    const std::filesystem::path pictures = std::filesystem::path(ECG_BINARY_DIR) / "displays-pictures";
    std::filesystem::create_directories(pictures);
    for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            auto signal = makeSignal(250, 3, 20 * 250, [](int, int i) { return i % 250 < 8 ? 150 : 0; });
            const QStringList leads{QStringLiteral("I"), QStringLiteral("II"), QStringLiteral("III")};
            for (int k = 0; k < 3; ++k) {
                signal->getChannel(k)->setName(leads[k].toUtf8().constData());
                signal->getChannel(k)->setWindows(c.windows[k]);
            }
            TLinearEcgDisplay strip;
            place(strip, 1000, 420);
            strip.setViewTime(5.0);
            strip.setSignal(signal.get());
            strip.setStartTime(10.0);
            const QImage picture = strip.getBitmap();
            const QColor label = toQColor(strip.getColorTable().getColor(QStringLiteral("NameLabel")));
            std::vector<std::string> written[3];
            for (const StripNote& note : notesOnStrip(picture, picture.size(), leads, label, QApplication::font())) {
                SCOPED_TRACE("lead " + std::to_string(note.row + 1) + ", columns " + std::to_string(note.left) + " to " +
                             std::to_string(note.right));
                EXPECT_FALSE(note.overTrace);
                EXPECT_GT(note.left, 0);
                written[note.row].push_back(kindOf(note, texts));
            }
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(written[k], c.written[k]) << "lead " << k + 1;
            picture.save(QString::fromStdString(
                (pictures / ("not-recorded-" + std::to_string(&c - cases) + ".png")).string()));
    }
}

}  // namespace
