/*
 * Keeps one program-wide set of window callbacks, lists those still unset, and shows the notice a
 * dialog gives when a window it needs has none.
 */
#include "dialogs/DialogServices.h"

#include <QCoreApplication>
#include <QMessageBox>

DialogServices& DialogServices::instance()
{
    // Built on the first call and shared by every later one, so whoever sets a callback and
    // whoever reads it see the same object.
    static DialogServices services;
    return services;
}

QStringList DialogServices::missing() const
{
    QStringList names;
    if (!editReferenceList)
        names << QStringLiteral("editReferenceList");
    if (!chooseStudy)
        names << QStringLiteral("chooseStudy");
    if (!showLeadPlacement)
        names << QStringLiteral("showLeadPlacement");
    if (!hideLeadPlacement)
        names << QStringLiteral("hideLeadPlacement");
    return names;
}

void showNotAvailable(QWidget* parent)
{
    QMessageBox::information(parent, QCoreApplication::translate("DialogServices", "Atención"),
                             QCoreApplication::translate("DialogServices",
                                                         "Esta función todavía no está disponible."));
}
