#pragma once
#include <QDate>
#include <QDateEdit>
#include <QString>

class QLabel;

// The birth-date field of the data dialogs. It shows the date of the stored
// text (as readBirthDate reads it), or nothing, with a note naming the
// field, when the text holds no date that can be read: a made-up date would
// be taken for the patient's. While the operator leaves the date alone the
// field hands back the stored text itself, so that opening a record and
// pressing OK never rewrites a birth date stored in the short date of the
// station's regional setting; a date the operator picks is stored as
// yyyy-mm-dd.
class BirthDateEdit : public QDateEdit {
    Q_OBJECT
public:
    explicit BirthDateEdit(QWidget* parent = nullptr);

    // The earliest date the field takes; the day before it shows as empty.
    static QDate earliestDate() { return QDate(1900, 1, 1); }

    // Shows the stored text's date. False, with the field empty and the note
    // shown, when the text is not empty and holds no date.
    bool showStored(const QString& stored);
    // A record without a stored date, showing `date` to start from.
    void startAt(const QDate& date);

    // False while the field shows no date.
    bool hasDate() const;
    // The operator picked a date other than the one shown at the start.
    bool changed() const { return date() != shownAtStart; }
    // What the record keeps: the picked date as yyyy-mm-dd, else (the date
    // left alone, or the field emptied) the stored text.
    QString textToStore() const;

    // The note under the field; the dialog puts it in its layout.
    QLabel* note() const { return noteLabel; }

private:
    QString storedText;
    QDate shownAtStart;
    QLabel* noteLabel;
};
