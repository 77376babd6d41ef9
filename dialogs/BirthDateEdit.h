#pragma once
#include <QDate>
#include <QLineEdit>
#include <QString>

class QCalendarWidget;
class QLabel;

// The birth-date field of the data dialogs: a date typed as people type it
// in the station's regional setting (readTypedBirthDate), or picked from the
// calendar that its button (or F4, Alt+Down) opens. Leaving the field shows
// the date read in that setting's short date with the year in full; a text
// that reads as no date stays as typed, and the note under the field says
// so at once. An empty field is an unknown birth date.
//
// It shows the date of the stored text (as readBirthDate reads it), or
// nothing, with a note naming the field, when the text holds no date that
// can be read: a made-up date would be taken for the patient's. While the
// operator leaves the field alone it hands back the stored text itself, so
// that opening a record and pressing OK never rewrites a birth date stored
// in the short date of the station's regional setting; a date the operator
// enters is stored as yyyy-mm-dd.
class BirthDateEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit BirthDateEdit(QWidget* parent = nullptr);

    // Shows the stored text's date. False, with the field empty and the note
    // shown, when the text is not empty and holds no date.
    bool showStored(const QString& stored);
    // A record without a stored birth date: the field starts empty.
    void startEmpty();

    // The date the field holds; invalid while it is empty or reads as no date.
    QDate date() const;
    // Shows the date (an invalid one empties the field), as a pick does.
    void setDate(const QDate& date);
    bool hasDate() const { return date().isValid(); }
    // The field holds a text that reads as no date.
    bool unreadable() const;
    // The operator entered something other than what was shown at the start.
    bool changed() const;
    // What the record keeps: the entered date as yyyy-mm-dd, nothing for a
    // field emptied, or (left alone) the stored text.
    QString textToStore() const;
    // Said at once under the field, and by a dialog that refuses its OK,
    // while the field holds a text that reads as no date.
    QString unreadableMessage() const;

    // The last day a birth can fall on (the study's date): a later date is
    // said at once under the field, as a text that is no date is. None by
    // default.
    void setLatestDate(const QDate& latest);
    // The field holds a date after that day.
    bool afterLatest() const;
    // What the note says of such a date, and a dialog that refuses its OK.
    QString afterLatestMessage() const;

    // The note under the field; the dialog puts it in its layout.
    QLabel* note() const { return noteLabel; }
    // The calendar the field's button opens (hidden until then).
    QCalendarWidget* calendar() const { return calendarWidget; }
    void showCalendar();

    // Takes the locale of typed dates again (birthDateLocale: the station's
    // regional setting, else the program's) and the program's for the
    // calendar; the dialogs call it when they are shown.
    void useRegionalSetting();

signals:
    void dateChanged(const QDate& date);

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Shows what the text reads as: the date in the field's format, or the
    // note that it is none; tells a new date.
    void commit();
    // The note the field's text calls for now.
    void refreshNote();
    void showNote(const QString& text);
    void retranslate();

    QString storedText;
    QString shownAtStart;
    QDate lastDate;
    QDate latestDate;
    QString storedNote;
    QLabel* noteLabel;
    QWidget* popup;
    QCalendarWidget* calendarWidget;
};
