/*
 * Finds the station's date locale from the environment, and picks between it and a language's main
 * locale.
 */
#include "dialogs/RegionalLocale.h"

#include <QString>

#include <cstdlib>

QLocale regionalLocale()
{
    QString name;
    // The first variable in this order with a non-empty value wins.
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            name = QString::fromLocal8Bit(value);
            break;
        }
    }
    // "es_AR.UTF-8@euro" -> "es_AR"
    name = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return QLocale::c();
    return QLocale(name);
}

QLocale localeOfLanguage(const QString& language)
{
    const QLocale wanted(language);
    const QLocale regional = regionalLocale();
    // Only languages are compared: with LANG=es_AR, "es" gives es_AR, while "en" gives
    // QLocale("en").
    return regional.language() == wanted.language() ? regional : wanted;
}
