#include "dialogs/StudyDates.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

#include "dialogs/RegionalLocale.h"

namespace {
QString withFourDigitYear(QString format)
{
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return format;
}

// A date read with a two-digit year (as 19yy) moved to the last hundred
// years, never the future.
QDate inLastHundredYears(QDate date)
{
    if (date.year() < 1950)
        date = date.addYears(100);
    if (date > QDate::currentDate())
        date = date.addYears(-100);
    return date;
}

// The date the locale's format reads in the text, its two-digit years in the
// last hundred years.
QDate readInFormat(const QString& text, const QLocale& locale, const QString& format)
{
    QDate date = locale.toDate(text, format);
    if (!date.isValid())
        date = QDate::fromString(text, format);
    if (date.isValid() && !format.contains(QStringLiteral("yyyy")))
        date = inLastHundredYears(date);
    return date;
}
}  // namespace

QString formatBirthDate(const QDate& date)
{
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

QDate readBirthDate(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    QDate date = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (date.isValid())
        return date;
    // Older records hold the short date of the station's regional setting
    // (the locale they were written in), with a two-digit year or widened to
    // four digits as the birth-date field shows it, read with that locale's
    // own month names; then the program's locale; then the forms with the
    // day first (the program's home locales) and the month first. Each
    // locale's four-digit form comes before any fallback, or a month-first
    // "3/11/1975" would be taken for the 3rd of November.
    struct Form {
        QLocale locale;
        QString format;
    };
    std::vector<Form> forms;
    for (const QLocale& locale : {regionalLocale(), QLocale()}) {
        const QString shortForm = locale.dateFormat(QLocale::ShortFormat);
        forms.push_back({locale, shortForm});
        if (const QString widened = withFourDigitYear(shortForm); widened != shortForm)
            forms.push_back({locale, widened});
    }
    const QLocale program;
    for (const char* format : {"dd/MM/yyyy", "d/M/yyyy", "dd-MM-yyyy", "dd.MM.yyyy", "d.M.yyyy", "dd/MM/yy",
                               "d/M/yy", "MM/dd/yyyy", "M/d/yyyy", "M/d/yy", "yyyy/MM/dd"})
        forms.push_back({program, QString::fromLatin1(format)});
    for (const Form& form : forms)
        if (date = readInFormat(t, form.locale, form.format); date.isValid())
            return date;
    return {};
}

namespace {
QDate readTypedDate(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    const QLocale locale = birthDateLocale();
    static const QRegularExpression numbers(
        QStringLiteral("^(\\d{1,4})\\s*[./\\- ]\\s*(\\d{1,4})\\s*[./\\- ]\\s*(\\d{1,4})$"));
    const QRegularExpressionMatch match = numbers.match(t);
    if (!match.hasMatch()) {
        // A short date that names the month ("2 Jan 1960").
        const QString shortForm = locale.dateFormat(QLocale::ShortFormat);
        for (const QString& format : {withFourDigitYear(shortForm), shortForm})
            if (const QDate date = readInFormat(t, locale, format); date.isValid())
                return date;
        return {};
    }
    // Day, month and year stand in the order of the locale's short date;
    // a four-digit number first is a year, as in yyyy-mm-dd.
    QString order = dateFieldOrder(locale);
    if (match.capturedLength(1) == 4)
        order = QStringLiteral("yMd");
    int day = 0;
    int month = 0;
    QString year;
    for (int part = 0; part < 3; ++part) {
        const QString number = match.captured(part + 1);
        const QChar field = order.at(part);
        if (field == QLatin1Char('y')) {
            year = number;
        } else if (number.size() > 2) {
            return {};
        } else {
            (field == QLatin1Char('d') ? day : month) = number.toInt();
        }
    }
    if (year.size() == 4)
        return QDate(year.toInt(), month, day);
    if (year.size() != 2)
        return {};
    const QDate date(1900 + year.toInt(), month, day);
    return date.isValid() ? inLastHundredYears(date) : QDate();
}
}  // namespace

QDate readTypedBirthDate(const QString& text)
{
    // A year before 1900 is a slip of the keys, not a patient's birth.
    const QDate date = readTypedDate(text);
    return date >= QDate(1900, 1, 1) ? date : QDate();
}

QString dateFieldOrder(const QLocale& locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    QString order;
    for (const QChar c : format)
        if ((c == QLatin1Char('d') || c == QLatin1Char('M') || c == QLatin1Char('y')) && !order.contains(c))
            order += c;
    return order.size() == 3 ? order : QStringLiteral("dMy");
}

QLocale birthDateLocale()
{
    const QLocale regional = regionalLocale();
    return regional.language() == QLocale::C ? QLocale() : regional;
}

QString birthDateFieldFormat()
{
    return withFourDigitYear(birthDateLocale().dateFormat(QLocale::ShortFormat));
}

QString fourDigitYearDateFormat()
{
    return withFourDigitYear(QLocale().dateFormat(QLocale::ShortFormat));
}

QString formatStudyDateTime(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QDateTime readStudyDateTime(const QString& text)
{
    const QString t = text.trimmed();
    if (t.size() != 14)
        return {};
    for (QChar c : t)
        if (!c.isDigit())
            return {};
    const QDate date(t.mid(0, 4).toInt(), t.mid(4, 2).toInt(), t.mid(6, 2).toInt());
    const QTime time(t.mid(8, 2).toInt(), t.mid(10, 2).toInt(), t.mid(12, 2).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

QString shortDateTimeFormat()
{
    QString time = QLocale().timeFormat(QLocale::ShortFormat);
    if (!time.contains(QChar('s'))) {
        const int at = time.lastIndexOf(QStringLiteral("mm"));
        if (at >= 0)
            time.insert(at + 2, QStringLiteral(":ss"));
        else
            time += QStringLiteral(":ss");
    }
    return QLocale().dateFormat(QLocale::ShortFormat) + QChar(' ') + time;
}

QString formatShortDateTime(const QDateTime& when)
{
    return QLocale().toString(when, shortDateTimeFormat());
}
