#pragma once
#include <QDialog>

#include <cstddef>
#include <string>

class QButtonGroup;
class TErgoEventList;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Names an event of a recording, adjusts its start and end, and says whether
// the report shows it and whether to save it, print it or both. Offers the
// descriptions typed before, kept in a history file shared by all studies.
//
// Start and end are date-time values whose fraction of a day is the
// recording time (seconds / 86400).
class TFormEventEditor : public QDialog {
    Q_OBJECT
public:
    explicit TFormEventEditor(QWidget* parent = nullptr);

    // Start and end are day fractions: seconds / secondsPerDay.
    static constexpr double secondsPerDay = 86400.0;
    // What is read of the history file: its first maxHistoryBytes, and of
    // them the first maxHistoryLines descriptions.
    static constexpr std::size_t maxHistoryBytes = 1 << 20;
    static constexpr int maxHistoryLines = 5000;

    // Members, written by the caller before showing and read back after OK.
    std::string historyFolder;
    double start = 0.0;
    double end = 0.0;
    QString description;
    bool showInReport = true;
    int action = 0; // 0 save, 1 print, 2 both

    // Appends the event as the dialog left it (start and end in recording
    // seconds) and writes the list; throws what writing throws, the event
    // then staying in the list.
    void addEventTo(TErgoEventList& events) const;

    // The session window shows the action choice; the ECG view hides it.
    void setActionVisible(bool visible);
    QString historyFile() const;

    // A day fraction as "hh:nn:ss", and back (false when the text is no time
    // of day).
    static QString formatTime(double dateTime);
    static bool parseTime(const QString& text, double& dateTime);

    void retranslate();

    QLabel* Label1;
    QComboBox* comboHistorial;
    QLabel* Label2;
    QLineEdit* edStartTime;
    QLabel* Label3;
    QLineEdit* edEndTime;
    QGroupBox* rgViewInReport;
    QRadioButton* rbViewYes;
    QRadioButton* rbViewNo;
    QGroupBox* rgAction;
    QButtonGroup* actionGroup;
    QRadioButton* rbActions[3];
    QPushButton* btOK;
    QPushButton* btCancel;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void loadHistory();
    // Adds the description when the list lacks it (ignoring case) and
    // rewrites the history file; false with a message when it cannot.
    bool storeInHistory(const QString& text);
};

extern TFormEventEditor* FormEventEditor;
