#include "dialogs/StudyDates.h"

#include <QLocale>
#include <QStringList>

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
    // Older records hold the short date of whatever locale wrote them: the
    // present locale's first, then the forms with the day first (the
    // program's home locales), then the month first.
    QStringList formats{QLocale().dateFormat(QLocale::ShortFormat), QStringLiteral("dd/MM/yyyy"),
                        QStringLiteral("d/M/yyyy"),  QStringLiteral("dd-MM-yyyy"),
                        QStringLiteral("dd.MM.yyyy"), QStringLiteral("d.M.yyyy"),
                        QStringLiteral("dd/MM/yy"),   QStringLiteral("d/M/yy"),
                        QStringLiteral("MM/dd/yyyy"), QStringLiteral("M/d/yyyy"),
                        QStringLiteral("M/d/yy"),     QStringLiteral("yyyy/MM/dd")};
    for (const QString& format : formats) {
        date = QLocale().toDate(t, format);
        if (!date.isValid())
            date = QDate::fromString(t, format);
        if (date.isValid()) {
            // Two-digit years name the last hundred years, never the future.
            if (!format.contains(QStringLiteral("yyyy")) && date.year() < 1950)
                date = date.addYears(100);
            if (date > QDate::currentDate() && !format.contains(QStringLiteral("yyyy")))
                date = date.addYears(-100);
            return date;
        }
    }
    return {};
}

QString fourDigitYearDateFormat()
{
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return format;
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
