#pragma once
#include <QDialog>

class QLabel;

// The page counter shown while a report is prepared.
class TFormReportProgress : public QDialog {
    Q_OBJECT
public:
    explicit TFormReportProgress(QWidget* owner = nullptr);
    void retranslate();

    QLabel* lbProcesando;
    QLabel* lbPage;
};

// Created at program start and reused.
extern TFormReportProgress* FormReportProgress;
