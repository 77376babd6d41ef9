#pragma once
#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reports/engine/Report.h"

// Widgets need an application object; one serves every test.
inline void ensureApplication()
{
    if (QApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_reports";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // Pages rendered at 600 dpi are larger than Qt's default image limit.
    QImageReader::setAllocationLimit(1024);
}

// Runs a tool and answers its standard output (empty when it failed).
inline QByteArray runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

// The text of a PDF's pages as pdftotext lays it out.
inline QString pdfText(const QString& pdf, const QStringList& extra = {})
{
    QStringList args = extra;
    args << pdf << QStringLiteral("-");
    return QString::fromUtf8(runTool(QStringLiteral("pdftotext"), args));
}

// Page n (from 1) of a PDF rendered at a resolution, as an image.
inline QImage pdfPage(const QString& pdf, int page, int dpi, const QString& pngBase)
{
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                         QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                         QString::number(page), QStringLiteral("-singlefile"), pdf, pngBase});
    return QImage(pngBase + QStringLiteral(".png"));
}

// Where the tests leave the pictures a person looks at.
inline QString picturesFolder()
{
    const std::filesystem::path folder = std::filesystem::path(ECG_BINARY_DIR) / "reports-pictures";
    std::filesystem::create_directories(folder);
    return QString::fromStdString(folder.string());
}

// The prepared page drawn as the printer draws it, at 8 pixels per millimetre.
inline QImage renderPage(rpt::PreparedReport& prepared, int index)
{
    const double px = 8.0;
    const QSizeF paper = prepared.pages().at(static_cast<std::size_t>(index)).paperSize;
    QImage image(static_cast<int>(paper.width() * px), static_cast<int>(paper.height() * px), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    prepared.drawPage(index, painter, px, 0, 0, true, 1.0);
    return image;
}

// A conclusion as the editor stores it: paragraphs in Arial at a size in
// half points.
inline std::string conclusionRtf(const QStringList& paragraphs, int halfPoints)
{
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs" + std::to_string(halfPoints) + " ";
    for (const QString& p : paragraphs)
        rtf += p.toStdString() + "\\par ";
    return rtf + "}";
}

// The program's locale for a scope (the program sets it to its language).
class LocaleGuard {
public:
    explicit LocaleGuard(const char* name) : saved(QLocale()) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~LocaleGuard() { QLocale::setDefault(saved); }

private:
    QLocale saved;
};

// Weights and heights as studies store them (typed with either decimal
// separator) and the body-mass index a report prints for them, whatever
// the locale: the sessions of either separator.
struct StoredBodyCase {
    const char* weight;
    const char* height;
    const char* bodyMassIndex;
};
inline const std::vector<StoredBodyCase>& storedBodyCases()
{
    static const std::vector<StoredBodyCase> cases = {
        {"70", "1.75", "22.86"},  {"70", "1,75", "22.86"},    {"72.5", "1,80", "22.38"}, {"72,5", "1.80", "22.38"},
        {" 70 ", "1,75 ", "22.86"}, {"70", "", "---"},        {"setenta", "1.75", "---"}, {"70", "0", "---"},
        {"70", "1,7,5", "---"},
        // Values no patient has: a stray weight, a height in centimetres.
        {"0,00000001", "1,75", "---"}, {"70", "175", "---"}, {"70", "0,0000001", "---"},
    };
    return cases;
}
inline const char* const bodyLocales[] = {"es_ES", "en_US", "pt_BR", "de_DE"};
