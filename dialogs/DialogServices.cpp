#include "dialogs/DialogServices.h"

#include <QCoreApplication>
#include <QMessageBox>

DialogServices& DialogServices::instance()
{
    static DialogServices services;
    return services;
}

void showNotAvailable(QWidget* parent)
{
    QMessageBox::information(parent, QCoreApplication::translate("DialogServices", "Atención"),
                             QCoreApplication::translate("DialogServices",
                                                         "Esta función todavía no está disponible."));
}
