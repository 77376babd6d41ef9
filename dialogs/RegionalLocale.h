#pragma once
#include <QLocale>

// The station's own regional setting: the locale its environment names for
// dates (LC_ALL, else LC_TIME, else LANG, as the C library takes them), with
// that locale's language, formats and month names. The C locale when none
// is named, or "C" or "POSIX" is.
//
// QLocale::system() is no stand-in for it: Qt gives the system locale the
// language of the messages (LANGUAGE), so under LANGUAGE=es LANG=C.UTF-8 it
// claims to be Spanish while its dates are the C locale's ("14 Dec 2026").
QLocale regionalLocale();

// The locale of a language's dates and numbers: the station's own regional
// setting when it is in that language (so an Argentine station keeps its
// dates), else the language's main region.
QLocale localeOfLanguage(const QString& language);
