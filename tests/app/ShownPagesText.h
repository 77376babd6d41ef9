#pragma once
// The text of the pages a report view shows, as the PDF of those very pages
// gives it (empty when it shows none).
#include <QProcess>
#include <QString>

#include <memory>

#include "app/TFrameReportView.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportPreview.h"

// `scratchPdf` is where the pages are written to be read.
inline QString shownPagesText(const TFrameReportView& view, const QString& scratchPdf)
{
    const std::shared_ptr<rpt::PreparedReport> pages = view.frxPreview1->report();
    if (!pages)
        return {};
    pages->exportPdf(scratchPdf, QStringLiteral("preview"), QStringLiteral("test"));
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {scratchPdf, QStringLiteral("-")});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}
