#pragma once
#include <QChar>
#include <QObject>
#include <QString>

// Decimal numbers the operator types and reads: shown with the locale's
// decimal separator, and read with either separator so that "1.75" and
// "1,75" mean the same whatever the locale.

// The decimal separator of the program's locale (QLocale()).
QChar localeDecimalSeparator();

// Replaces the first separator that is not the locale's by the locale's.
QString localizeDecimal(const QString& text);

// The numeric key filter of the data and ramp dialogs: a typed "." or ","
// becomes the locale's separator; a separator is accepted only while the text
// holds none, digits and backspace always; any other key gives a null QChar
// (dropped). separator is the locale's decimal separator.
QChar filterDecimalKey(QChar key, const QString& text, QChar separator);

// Reads a decimal number typed with either separator, blanks around it
// allowed. False for anything else (empty text, letters, two separators).
bool readDecimal(const QString& text, double& value);

// A number with one decimal in the locale's form ("5,4" or "5.4").
QString formatDecimal1(double value);

// An event filter that applies filterDecimalKey to the key presses of the
// line edits it is installed on.
class DecimalKeyFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
