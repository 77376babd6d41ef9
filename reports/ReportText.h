#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <string>

namespace rpt {
class Report;
}

// Small text rules the report windows share.

// Leading and trailing spaces and control characters removed.
QString trimmedProperty(const QString& text);
// A printf-style catalogue text with each "%s" filled in order (a faulty
// translation with more of them than values never reads past the values).
QString fillPrintf(const QString& format, const QStringList& values);
// Whether a report option reads "true", ignoring case.
bool isTrueOption(const std::string& text);
// The date (and time) of a "yyyymmddhhnnss" text; invalid when it is not one.
QDateTime readDateTime(const char* text);
// Translates every memo of the report from its Spanish source text into the
// report language (empty: the system's language), whatever language the
// program's windows speak; from the sources every time, so a changed report
// language shows at the next preparation.
void translateReportMemos(rpt::Report& report, std::string language);
// A Spanish source text in the report language (empty: the system's).
QString translateReport(const std::string& source, std::string language);
// The locale of a report's dates: that of the language its texts are
// printed in, so a page never mixes one language's words with another's
// order of day and month.
QLocale reportLocale(std::string language);
// Whether the rich text prints whole in each of the named rich-text objects
// of a report template: laid out by the objects themselves at their width,
// within the room the page leaves them to grow.
bool richTextFits(const rpt::Report& report, const QStringList& objectNames, const std::string& content);
