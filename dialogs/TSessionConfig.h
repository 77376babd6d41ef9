#pragma once
#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class TErgoDatabase;
class TErgoManager;
class TSignalMonitorDisplay;

// The screen layout of a recording: which channels are blanked, which leads
// the first and second monitor columns show and whether the second is shown,
// box by box or from an acquisition template. "Aplicar" acts on the live
// engine and monitors; nothing is written to the settings.
class TSessionConfig : public QDialog {
    Q_OBJECT
public:
    static constexpr int leadCount = 13;

    TSessionConfig(QWidget* owner, TErgoDatabase* database, TErgoManager* engine, TSignalMonitorDisplay* display1,
                   TSignalMonitorDisplay* display2);

    // Shows or hides the three CM5 boxes ("show/CM5").
    void setCM5Visible(bool visible);

    void ch_IClick(int lead);
    void sbTwoPanelsClick();
    // Sets group (0 disabled channels, 1 column 1, 2 column 2) by the
    // shortcut pattern at item.
    void applyShortcut(int group, int item);
    void cbTemplatesChange();
    void Button1Click();

    void retranslate();

    QCheckBox* boxes[3][leadCount];
    QToolButton* sbTwoPanels;
    QComboBox* cbTemplates;
    QPushButton* Button1;
    QPushButton* btCancel;
    QMenu* popups[3];

protected:
    void showEvent(QShowEvent* event) override;

private:
    TErgoDatabase* database;
    TErgoManager* engine;
    TSignalMonitorDisplay* ecgDisplay1;
    TSignalMonitorDisplay* ecgDisplay2;
    QGroupBox* groups[3];
    QToolButton* shortcutButtons[3];
    QLabel* Label1;
    // The shortcut menu opened last, shared by every instance.
    static int lastPopup;
};
