#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "AppTestSupport.h"
#include "MainFormTestSupport.h"
#include "SessionTestSupport.h"
#include "app/StudyOpening.h"
#include "app/TFormStudy.h"
#include "app/TFrameReportView.h"
#include "dialogs/TFormOpenStudy.h"
#include "tools/ecgunit/PtyUnitEmulator.h"

namespace {

QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

// The full-page ECG of the resting-ECG report on paper, in millimetres from
// the page's corner: the template's strip (page margin 5 mm) and its six
// rows of leads per column.
constexpr double stripLeft = 5 + 0.3;
constexpr double stripTop = 5 + 21.4;
constexpr double stripWidth = 286.3;
constexpr double stripHeight = 152.6;
constexpr int rowsPerColumn = 6;

// A resting ECG recorded from the unit emulator in its four lead groups by
// the ecgrecord program, opened from File > Abrir with the settings a new
// station has ("show/CM5" absent), its report saved as PDF from the report
// view.
class RecordedStudyReport : public AppTest {
protected:
    void SetUp() override
    {
        ensureApplication();
        ASSERT_TRUE(dir.isValid());
        PtyUnitEmulator::Options options;
        options.asFastAsRead = true;
        PtyUnitEmulator emulator(unitRecording(), options);
        emulator.start();
        // The program's output: the study's id, then its summary.
        // Run by the tests' Argentine Spanish user, it speaks Spanish.
        QProcess recorder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("es_AR"));
        recorder.setProcessEnvironment(environment);
        recorder.start(QStringLiteral(ECGRECORD_EXECUTABLE),
                       {QStringLiteral("--port"), QString::fromStdString(emulator.slavePath()),
                        QStringLiteral("--seconds"), QStringLiteral("36")});
        ASSERT_TRUE(recorder.waitForFinished(600000));
        ASSERT_EQ(recorder.exitCode(), 0) << recorder.readAllStandardError().toStdString();
        const QStringList lines = QString::fromUtf8(recorder.readAllStandardOutput()).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 2);
        const int studyId = lines[0].toInt();
        ASSERT_GT(studyId, 0) << lines.join(QLatin1Char('\n')).toStdString();
        summary = lines[1];

        form = std::make_unique<TMainForm>();
        form->resize(1400, 900);
        form->show();
        FormOpenStudy = new TFormOpenStudy(form.get());
        StudyOpening::connectStudyReview(*form);
        openStudyFromTheMenu(*form, studyId);
        window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
    }

    void TearDown() override
    {
        StudyOpening::setWindowHost({});
        if (!form)
            return;
        for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
            delete sub;
        delete FormOpenStudy;
        FormOpenStudy = nullptr;
        form.reset();
    }

    // The report saved from the report view, as the toolbar's save does.
    QString savedReport(const QString& name)
    {
        auto* view = dynamic_cast<TFrameReportView*>(window->getView("report"));
        if (!view)
            return {};
        const QString pdf = dir.filePath(name);
        view->chooseSaveFile = [pdf](const QString&) { return pdf; };
        view->showError = [this](const QString& text) { errors << text; };
        window->showView("report");
        QApplication::processEvents();
        window->sendCommand("saveReport");
        return pdf;
    }

    QTemporaryDir dir;
    QString summary;
    std::unique_ptr<TMainForm> form;
    TFormStudy* window = nullptr;
    QStringList errors;
};

// Dark ink of a trace (the grid's dots are small and its lines gray).
bool dark(const QImage& page, int x, int y) { return qGray(page.pixel(x, y)) < 100; }

TEST_F(RecordedStudyReport, TheFullPageLeavesOutCM5AndKeepsTwelveLeadsInsideTheFrame)
{
    ASSERT_NE(window, nullptr);
    const QString pdf = savedReport(QStringLiteral("recorded.pdf"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(QFileInfo::exists(pdf));

    // Twelve leads by name, and no CM5: channel 12 holds the unit's heart
    // rates, not a lead.
    const QString text = QString::fromUtf8(run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")));
    for (const char* lead : {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"})
        EXPECT_TRUE(words.contains(QLatin1String(lead))) << lead;
    EXPECT_FALSE(text.contains(QStringLiteral("CM5"))) << text.toStdString();

    const int dpi = 300;
    const double px = dpi / 25.4;
    const std::filesystem::path pictures = std::filesystem::path(ECG_BINARY_DIR) / "app-pictures";
    std::filesystem::create_directories(pictures);
    const QString base = QString::fromStdString((pictures / "recorded-resting-ecg-page").string());
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                     QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                     QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, base});
    const QImage page(base + QStringLiteral(".png"));
    ASSERT_FALSE(page.isNull());

    auto X = [&](double mm) { return static_cast<int>(std::lround(mm * px)); };
    const double rowHeight = stripHeight / rowsPerColumn;
    const double columnWidth = stripWidth / 2;
    // Every row of both columns: the lead's calibration pulse (its two tall
    // strokes at the column's end, 1 mV high) stands whole in its row, and
    // the row's own label stands at the row's top, six rows a column.
    for (int column = 0; column < 2; ++column)
        for (int row = 0; row < rowsPerColumn; ++row) {
            SCOPED_TRACE("column " + std::to_string(column + 1) + ", row " + std::to_string(row + 1));
            const double top = stripTop + row * rowHeight;
            const double end = stripLeft + (column + 1) * columnWidth;
            // The pulse lies in the last 0.2 s (5 mm) before the column's end.
            std::vector<int> strokes;
            for (int x = X(end - 6); x < X(end) - 1; ++x) {
                int run = 0, best = 0;
                for (int y = X(top); y < X(top + rowHeight); ++y) {
                    run = dark(page, x, y) ? run + 1 : 0;
                    best = std::max(best, run);
                }
                if (best >= X(8))
                    strokes.push_back(x);
            }
            EXPECT_FALSE(strokes.empty()) << "no calibration pulse in the row";
            // The pulse's flat end stops short of the column's edge, with
            // paper between it and the frame (or the separator): no
            // horizontal stroke (longer than a grid dot) runs into the last
            // 0.4 mm before the edge's own line. (The rows' edges are left out:
            // the rule across the page's middle lies there.)
            int reaching = 0;
            for (int y = X(top + 3); y < X(top + rowHeight - 3); ++y) {
                int run = 0;
                for (int x = X(end - 4); x <= X(end - 0.15); ++x) {
                    run = dark(page, x, y) ? run + 1 : 0;
                    if (run >= X(0.35) && x > X(end - 0.4))
                        ++reaching;
                }
            }
            EXPECT_EQ(reaching, 0) << "the pulse runs into the column's edge";
        }

    // No trace runs into the frame's top or bottom edge: a band a few tenths
    // of a millimetre inside each holds no dark ink (the grid's dots lie on
    // whole millimetres from the top, its lines are gray, the labels start
    // lower).
    int atTop = 0, atBottom = 0;
    for (int x = X(stripLeft + 1); x < X(stripLeft + stripWidth - 1); ++x) {
        for (int y = X(stripTop + 0.25); y <= X(stripTop + 0.5); ++y)
            atTop += dark(page, x, y) ? 1 : 0;
        for (int y = X(stripTop + stripHeight - 0.35); y <= X(stripTop + stripHeight - 0.15); ++y)
            atBottom += dark(page, x, y) ? 1 : 0;
    }
    EXPECT_EQ(atTop, 0) << "a trace reaches the frame's top edge";
    EXPECT_EQ(atBottom, 0) << "a trace reaches the frame's bottom edge";
}

// The heart rate the recorder's summary gives is the one the study's report
// prints.
TEST_F(RecordedStudyReport, PrintsTheHeartRateTheRecordersSummaryGave)
{
    ASSERT_NE(window, nullptr);
    const QRegularExpressionMatch summarised =
        QRegularExpression(QString::fromUtf8("frecuencia cardíaca media (\\d+) lpm$")).match(summary);
    ASSERT_TRUE(summarised.hasMatch()) << summary.toStdString();
    const int rate = summarised.captured(1).toInt();
    // The emulator plays a record at about 80 a minute.
    EXPECT_GT(rate, 60);
    EXPECT_LT(rate, 100);

    const QString pdf = savedReport(QStringLiteral("rate.pdf"));
    ASSERT_TRUE(QFileInfo::exists(pdf));
    const QString text = QString::fromUtf8(run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
    const QRegularExpressionMatch printed = QRegularExpression(QStringLiteral("(\\d+) BPM")).match(text);
    ASSERT_TRUE(printed.hasMatch()) << text.toStdString();
    EXPECT_EQ(printed.captured(1).toInt(), rate) << summary.toStdString();
}

}  // namespace
