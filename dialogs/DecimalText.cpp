/*
 * Helps enter decimal numbers with the decimal separator of the default QLocale. It swaps the
 * other separator for it in a text, drops keystrokes in line edits that cannot belong to a decimal
 * number, reads a trimmed text as a number, and formats a number with one decimal.
 */
#include "dialogs/DecimalText.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include "platform/CNumber.h"

QChar localeDecimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    // An empty decimalPoint falls back to '.'.
    return point.isEmpty() ? QChar('.') : point.at(0);
}

QString localizeDecimal(const QString& text)
{
    const QChar separator = localeDecimalSeparator();
    // Only the first occurrence is replaced. With a comma locale "1.5" becomes "1,5" and "1.5.2"
    // becomes "1,5.2".
    const QChar other = separator == QChar(',') ? QChar('.') : QChar(',');
    QString result = text;
    const int at = result.indexOf(other);
    if (at >= 0)
        result[at] = separator;
    return result;
}

// Either '.' or ',' becomes the separator, and a second separator is refused. Only ASCII digits
// and backspace pass. A null QChar means the key is dropped.
QChar filterDecimalKey(QChar key, const QString& text, QChar separator)
{
    if (key == QChar('.') || key == QChar(','))
        key = separator;
    if (key == separator)
        return text.contains(separator) ? QChar() : key;
    if (key.isDigit() && key.unicode() < 128)
        return key;
    if (key == QChar('\b'))
        return key;
    return QChar();
}

bool readDecimal(const QString& text, double& value)
{
    return readDecimalText(text.trimmed().toStdString(), value);
}

QString formatDecimal1(double value)
{
    QString text = QString::fromStdString(formatCNumber("%.1f", value));
    if (localeDecimalSeparator() != QChar('.'))
        text.replace(QChar('.'), localeDecimalSeparator());
    return text;
}

bool DecimalKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* edit = qobject_cast<QLineEdit*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    // Only typed characters are filtered; moving, deleting and the dialog
    // keys (Tab, Enter, Esc) pass as they are.
    const QString typed = key->text();
    // Control characters other than backspace, and keys with no single character, pass on
    // untouched.
    if (!edit || typed.size() != 1 || (typed.at(0).unicode() < 32 && typed.at(0) != QChar('\b')))
        return QObject::eventFilter(watched, event);
    const QChar result = filterDecimalKey(typed.at(0), edit->text(), localeDecimalSeparator());
    if (result.isNull())
        return true;
    // A '.' typed in a comma locale is inserted as ',' by hand, and the original key event is
    // swallowed.
    if (result != typed.at(0)) {
        edit->insert(QString(result));
        return true;
    }
    return QObject::eventFilter(watched, event);
}
