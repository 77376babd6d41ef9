#pragma once
#include <QDialog>

class QLabel;

// The page counter shown while a report is prepared.
class TFormReportProgress : public QDialog {
    Q_OBJECT
public:
    explicit TFormReportProgress(QWidget* owner = nullptr);
    void retranslate();

    // A report's preparation as the program's counter shows it (nothing
    // when the program made none): shown at the start on the first page,
    // then each page, hidden at the end.
    static void preparationStarted(int progress);
    static void pagePrepared(int progress);
    static void preparationStopped();

    QLabel* lbProcesando;
    QLabel* lbPage;
};

// Created at program start and reused.
extern TFormReportProgress* FormReportProgress;
