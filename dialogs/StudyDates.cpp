#include "dialogs/StudyDates.h"

#include <QLocale>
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
    for (const Form& form : forms) {
        date = form.locale.toDate(t, form.format);
        if (!date.isValid())
            date = QDate::fromString(t, form.format);
        if (date.isValid()) {
            // Two-digit years name the last hundred years, never the future.
            const bool shortYear = !form.format.contains(QStringLiteral("yyyy"));
            if (shortYear && date.year() < 1950)
                date = date.addYears(100);
            if (shortYear && date > QDate::currentDate())
                date = date.addYears(-100);
            return date;
        }
    }
    return {};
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
