/*
 * A small dialog with a page counter, driven by three static callbacks that act on the global
 * FormReportProgress and do nothing while it is null. preparationStarted shows it with the first
 * page number, pagePrepared updates the number and lets it repaint, and preparationStopped hides
 * it.
 */
#include "reports/TFormReportProgress.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

TFormReportProgress* FormReportProgress = nullptr;

TFormReportProgress::TFormReportProgress(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FormReportProgress"));
    lbProcesando = new QLabel(this);
    lbProcesando->setObjectName(QStringLiteral("lbProcesando"));
    lbProcesando->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbPage = new QLabel(QStringLiteral("0"), this);
    lbPage->setObjectName(QStringLiteral("lbPage"));
    lbPage->setMinimumWidth(40);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(lbProcesando);
    layout->addWidget(lbPage);
    retranslate();
}

void TFormReportProgress::retranslate()
{
    setWindowTitle(tr(" Preparando Informe"));
    lbProcesando->setText(tr("Procesando página:"));
}

void TFormReportProgress::preparationStarted(int progress)
{
    if (!FormReportProgress)
        return;
    // The start value plus one, so a start at 0 shows page 1.
    FormReportProgress->lbPage->setText(QString::number(progress + 1));
    FormReportProgress->show();
}

void TFormReportProgress::pagePrepared(int progress)
{
    if (!FormReportProgress)
        return;
    // Shown as given here, without the plus one used at the start.
    FormReportProgress->lbPage->setText(QString::number(progress));
    if (FormReportProgress->isVisible())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFormReportProgress::preparationStopped()
{
    if (FormReportProgress)
        FormReportProgress->hide();
}
