#pragma once
#include <QFrame>

class QAbstractButton;
class QAction;
class QCommandLinkButton;
class QLabel;
class QPushButton;

// The start page: a fixed-size panel kept centred in the main window's
// client area, with the program's picture, its name and the buttons of the
// first steps (new study, open a study, the study organizer, exit).
class TFrameHome : public QFrame {
    Q_OBJECT
public:
    explicit TFrameHome(QWidget* parent = nullptr);

    // Binds a button to an action: a click triggers it, and the button
    // follows the action's text, enabled state and visibility.
    static void bindButton(QAbstractButton* button, QAction* action, bool followText = true);

    void retranslateUi();

    QFrame* OuterPanel = nullptr;
    QFrame* Panel = nullptr;
    QLabel* Background = nullptr;
    QLabel* sLabel1 = nullptr;
    QLabel* sLabel2 = nullptr;
    QPushButton* sButtonNew = nullptr;
    QPushButton* sButtonOpen = nullptr;
    QPushButton* sButtonStudyOrganizer = nullptr;
    QPushButton* sButtonExit = nullptr;
    QCommandLinkButton* ButtonNew = nullptr;
    QCommandLinkButton* ButtonOpen = nullptr;
    QCommandLinkButton* ButtonStudyOrganizer = nullptr;
    QCommandLinkButton* ButtonExit = nullptr;

protected:
    void changeEvent(QEvent* event) override;
};

// The start page's picture: an ECG trace on millimetre paper.
QPixmap makeHomePicture(const QSize& size);
// The program's icon: a heartbeat on a blue tile, 64 x 64.
QPixmap makeProgramIcon();
