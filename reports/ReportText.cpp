/*
 * Small text helpers for the report forms: trimming, "%s" filling, option and date parsing,
 * translating template memos into the report language, and a fit test for rich text. Translation
 * and the date locale both fall back to the system language of the report catalogue when no
 * language is configured.
 */
#include "reports/ReportText.h"

#include <QDate>
#include <QTime>

#include <cstdio>

#include "dialogs/RegionalLocale.h"
#include "platform/CNumber.h"
#include "platform/MessageCatalogue.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportObjects.h"

// Leading and trailing spaces and control characters removed.
QString trimmedProperty(const QString& text)
{
    int first = 0, last = static_cast<int>(text.size()) - 1;
    // Every code point up to 0x20 counts, so tabs and line breaks are removed too. An empty or
    // all-blank text yields an empty string. Example: " \tAna\n" becomes "Ana".
    while (first <= last && text[first].unicode() <= 0x20)
        ++first;
    while (last >= first && text[last].unicode() <= 0x20)
        --last;
    return text.mid(first, last - first + 1);
}

// A printf-style catalogue text with each "%s" filled in order (a faulty
// translation with more of them than values never reads past the values).
QString fillPrintf(const QString& format, const QStringList& values)
{
    QString out;
    int next = 0;
    for (int i = 0; i < format.size(); ++i) {
        // Only "%s" is a mark; "%d" and "%%" are copied as they stand. Example: "a %s b %s" with
        // the one value "x" gives "a x b ".
        if (format[i] == QLatin1Char('%') && i + 1 < format.size() && format[i + 1] == QLatin1Char('s')) {
            out += next < values.size() ? values[next] : QString();
            ++next;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

bool isTrueOption(const std::string& text)
{
    // The whole text must be the word, so " true" with a leading space is false.
    return QString::fromUtf8(text.c_str()).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The date (and time) of a "yyyymmddhhnnss" text; invalid when it is not one.
QDateTime readDateTime(const char* text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // At least the year, month and day must be read. Missing time fields stay 0, which gives
    // midnight.
    if (!text || std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) < 3)
        return QDateTime();
    const QDate date(y, mo, d);
    const QTime time(h, mi, s);
    if (!date.isValid())
        return QDateTime();
    // An impossible time keeps the date and takes a null time.
    return QDateTime(date, time.isValid() ? time : QTime());
}


QString translateReport(const std::string& source, std::string language)
{
    if (language.empty())
        language = MessageCatalogue::systemLanguage("ErgoReport");
    return QString::fromUtf8(translateReportText(source, language).c_str());
}

QLocale reportLocale(std::string language)
{
    if (language.empty())
        language = MessageCatalogue::systemLanguage("ErgoReport");
    return localeOfLanguage(QString::fromStdString(language));
}

void translateReportMemos(rpt::Report& report, std::string language)
{
    for (rpt::ReportObject* object : report.allObjects())
        if (auto* memo = dynamic_cast<rpt::Memo*>(object))
            if (!memo->sourceText().isEmpty())
                memo->setText(translateReport(memo->sourceText().toStdString(), language));
}

bool richTextFits(const rpt::Report& report, const QStringList& objectNames, const std::string& content)
{
    for (const QString& name : objectNames) {
        auto* rich = dynamic_cast<rpt::RichText*>(report.findObject(name));
        if (!rich)
            continue;
        auto laidOut = rich->clone();
        static_cast<rpt::RichText&>(*laidOut).setContent(content);
        // The clone is laid out with the content, so the template object is left as it was; the
        // 1e-6 margin absorbs rounding. Names that are not found, or are not rich text, are
        // skipped, so an empty list answers true.
        if (laidOut->contentHeight() > report.roomFor(rich) + 1e-6)
            return false;
    }
    return true;
}

