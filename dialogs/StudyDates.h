#pragma once
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates of the study records. A patient's birth date is stored as
// "yyyy-mm-dd", which reads back the same under any locale; records written
// in a locale's short date form ("14/12/1970", "12/14/70") are still read,
// first in the station's regional setting (regionalLocale), which is the one
// that wrote them, then in the program's locale.

QString formatBirthDate(const QDate& date);
// The stored birth date; an invalid QDate when the text is no date in any of
// the forms above.
QDate readBirthDate(const QString& text);

// The locale a birth date is typed and shown in: the station's regional
// setting, or the program's locale where the station names none (C).
QLocale birthDateLocale();
// A birth date as typed in that locale: day, month and year in the order of
// its short date, with or without leading zeros, the year in four digits or
// in two (the last hundred years, as readBirthDate takes them), any of "/",
// "-", "." or a blank between them; "yyyy-mm-dd"; or its short date that
// names the month. An invalid QDate for anything else (and before 1900): a
// text that is no date there is never taken for another date.
QDate readTypedBirthDate(const QString& text);
// "dMy", "Mdy" or "yMd": the order of day, month and year in the locale's
// short date.
QString dateFieldOrder(const QLocale& locale);
// How the birth-date field shows a date: that locale's short date with the
// year in four digits.
QString birthDateFieldFormat();

// The locale's short date format with the year in four digits.
QString fourDigitYearDateFormat();

// The study's start as the records keep it: "yyyymmddhhnnss" (14 digits).
QString formatStudyDateTime(const QDateTime& when);
// Read with the pattern "%4d%2d%2d%2d%2d%2d"; invalid when it is not one.
QDateTime readStudyDateTime(const QString& text);

// The locale's short date format, a blank and its short time format with the
// seconds added where the locale shows none, so the start time that the
// operator sees is the one that is stored.
QString shortDateTimeFormat();
QString formatShortDateTime(const QDateTime& when);
