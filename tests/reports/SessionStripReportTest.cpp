/*
 * Builds a session strip report from the fixture's study, exports it as PDF into the fixture's
 * root folder and reads its text back with pdftotext. The checks cover the study and event values,
 * the placeholders for blank properties, and dates in the program's locale. Each test starts the
 * application and creates the strip view before exporting.
 */
#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

#include "EcgStudyFixture.h"
#include "ReportTestSupport.h"
#include "analysis/TValueArray.h"
#include "reports/TSessionStripReport.h"
#include "reports/TfrxSignalView.h"
#include "reports/engine/Report.h"
#include "study/TErgoReportData.h"
#include "study/TErgoResultSet.h"

class SessionStrip : public EcgStudyFixture {
protected:
    QString makePdf(TSessionStripReport& strip, const QString& name)
    {
        // The path is returned so that pdfText or pdfPage can read the file back.
        const QString pdf = QDir(QString::fromStdString(env.root().string())).filePath(name);
        strip.prepare()->exportPdf(pdf, QStringLiteral("strip"), QStringLiteral("test"));
        return pdf;
    }
};

TEST_F(SessionStrip, PrintsTheLastSecondsWithTheStudyAndEventValues)
{
    ensureApplication();
    // Lead options are given as both "TRUE" and "true", alternating by lead.
    for (int i = 0; i < 12; ++i)
        study->getReportData()->setOption("printLead(" + std::to_string(i) + ")", i % 2 ? "TRUE" : "true");
    // Stage 0's stored pressures are the ones expected to print as "130/85 mmHg".
    static_cast<TValueArray*>(study->getResultSet()->getResult("SYS_BP_PER_STAGE"))->setValue(0, 130);
    static_cast<TValueArray*>(study->getResultSet()->getResult("DIA_BP_PER_STAGE"))->setValue(0, 85);

    TSessionStripReport strip;
    // The strip box is 186.3 mm wide: 7.45 s at 25 mm/s.
    EXPECT_NEAR(strip.createStripView(study), 186.27 / 25.0, 0.01);
    ASSERT_TRUE(strip.hasStripView());
    strip.createStripView(study);  // a second call makes no second view
    strip.stripStart = 1.0;
    strip.description = QStringLiteral("Impresión automática: 1º Ejercicio");
    strip.workload = QStringLiteral("2.7 km/h - 10.0%");
    const QString text = pdfText(makePdf(strip, QStringLiteral("strip.pdf")));
    for (const char* expected : {"Heltrix ECG Portátil", "Estudio: Ana Pérez", "Impresión automática: 1º Ejercicio",
                                 "2.7 km/h - 10.0%", "130/85 mmHg", "25 mm/seg - 10 mm/mV", "Impreso:", "00:00:02"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1Char('['))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Hoja")));

    // The pressure handed in wins over the stored one; none at all prints nothing.
    strip.pressure = QStringLiteral("150/90 mmHg");
    EXPECT_TRUE(pdfText(makePdf(strip, QStringLiteral("strip2.pdf"))).contains(QStringLiteral("150/90 mmHg")));
    // Renders page 1 at 100 dpi for a person to look at; the image itself is not checked.
    pdfPage(makePdf(strip, QStringLiteral("strip3.pdf")), 1, 100, QDir(picturesFolder()).filePath(QStringLiteral("session-strip")));
}

TEST_F(SessionStrip, BlankPropertiesAndNoPressurePrintPlaceholders)
{
    ensureApplication();
    TSessionStripReport strip;
    strip.createStripView(study);
    // The surname is set after the view exists, so the export reads it; a surname of spaces prints
    // as "---".
    study->setProperty("patient/surname", "   ");
    const QString text = pdfText(makePdf(strip, QStringLiteral("blank.pdf")));
    EXPECT_TRUE(text.contains(QStringLiteral("Ana ---"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("mmHg")));
    // With no study there is no pressure to print.
    EXPECT_TRUE(TSessionStripReport::lastPressure(nullptr).isEmpty());
}

// The strip prints its dates in the program's locale, which the language in
// force sets, as every other report does.
TEST_F(SessionStrip, PrintsItsDatesInTheProgramsLocale)
{
    ensureApplication();
    // The guard puts the previous default locale back when the test ends.
    LocaleGuard locale("es_AR");
    TSessionStripReport strip;
    strip.createStripView(study);
    const QString text = pdfText(makePdf(strip, QStringLiteral("dates.pdf")));
    // Today's date in the short format of the guarded locale, as the report is expected to print
    // it.
    const QString today = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    EXPECT_TRUE(text.contains(QStringLiteral("Impreso: ") + today)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("14/12/26"))) << "the study date\n" << text.toStdString();
}
