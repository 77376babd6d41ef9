/*
 * Builds the message that refuses to save typed texts a study cannot store. Each text is checked
 * for characters above U+00FF and for length beyond its kept count, and the labels of failing
 * fields are gathered into one message in the program's language. The result is empty when nothing
 * fails.
 */
#include "dialogs/TypedTextRefusal.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// Uses the TFormStudyData context, so these messages share that form's translations.
QString tr(const char* text)
{
    return QCoreApplication::translate("TFormStudyData", text);
}

} // namespace

QString typedTextRefusal(const std::vector<TypedText>& texts)
{
    QStringList tooLong, unstorable;
    QString foreign;
    bool longWithBreaks = false;
    for (const TypedText& t : texts) {
        QString label = t.label;
        if (label.endsWith(QChar(':')))
            label.chop(1);
        bool fits = true;
        for (const char32_t c : t.text.toUcs4())
            if (c > 0xFF) {
                fits = false;
                const QString shown = QString::fromUcs4(&c, 1);
                if (!foreign.contains(shown) && foreign.size() < 20)
                    foreign += shown;
            }
        if (!fits)
            unstorable << label;
        // A text shown again as stored is exempt from the length check, even when longer than
        // keep.
        if (t.text.size() > t.keep && !t.asStored) {
            tooLong << tr("%1 (hasta %2 caracteres)").arg(label).arg(t.keep);
            longWithBreaks = longWithBreaks || t.text.contains(QChar('\n'));
        }
    }
    QStringList said;
    if (!tooLong.isEmpty())
        said << tr("Estos textos son más largos de lo que el estudio guarda. Acorte: %1.").arg(tooLong.join(", "));
    if (!unstorable.isEmpty())
        said << tr("Estos textos tienen caracteres que el estudio no puede guardar (%1). Reemplácelos en: %2.")
                    .arg(foreign, unstorable.join(", "));
    // An empty list of complaints returns an empty string, which tells the caller every text fits.
    if (said.isEmpty())
        return {};
    // A memo's line break is kept as two characters.
    if (longWithBreaks)
        said << tr("Cada salto de línea cuenta como 2 caracteres.");
    // The message opens with "nothing was saved", and each part is separated by a blank line.
    return tr("No se guardó nada.") + "\n\n" + said.join("\n\n");
}
