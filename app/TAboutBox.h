#pragma once
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

// The program's name and version, and the maker's technical-support mail
// address and web site as links.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    void retranslateUi();

    // The maker's addresses, set for the build.
    static QString supportAddress();
    static QString webSiteAddress();

    QLabel* Image3 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* ApplicationName = nullptr;
    QLabel* ProductVersion = nullptr;
    QLabel* AboutText = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* TechSupport = nullptr;
    QLabel* WebSite = nullptr;
    QPushButton* OKButton = nullptr;

    // Escape closes the box as its one button does, with OK.
    void reject() override { accept(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setLinkColour(QLabel* label, bool hot);
    void openLink(const QString& url);

    QString productVersion_;
    QString fileVersion_;
};

// Created once at start-up.
extern TAboutBox* AboutBox;
