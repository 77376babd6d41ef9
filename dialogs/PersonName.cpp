/*
 * Joins the trimmed, non-empty parts with single spaces: {" Ana ", "", "Pérez"} gives "Ana Pérez".
 */
#include "dialogs/PersonName.h"

QString personName(const QStringList& parts)
{
    QStringList kept;
    for (const QString& part : parts) {
        const QString text = part.trimmed();
        if (!text.isEmpty())
            kept << text;
    }
    return kept.join(QLatin1Char(' '));
}
