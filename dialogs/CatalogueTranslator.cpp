#include "dialogs/CatalogueTranslator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QWidget>

#include <strings.h>

#include "dialogs/RegionalLocale.h"
#include "platform/MessageCatalogue.h"

namespace {
CatalogueTranslator* programTranslator = nullptr;
// Qt's own texts: the standard buttons and the file, print and colour
// dialogs.
QTranslator* qtTranslator = nullptr;

// The language the windows show for a program language: the code's own when
// its catalogue is installed, else Spanish, the language of the source texts.
QString shownLanguage(const QString& code)
{
    if (code.isEmpty())
        return QStringLiteral("es");
    for (const std::string& installed : MessageCatalogue::instance().getInstalledLanguages("default"))
        if (::strcasecmp(installed.c_str(), code.toStdString().c_str()) == 0)
            return QString::fromStdString(installed);
    return QStringLiteral("es");
}

// Dates, numbers and Qt's own texts follow the program language.
void applyLocale(const QString& language)
{
    const QLocale locale = localeOfLanguage(language);
    QLocale::setDefault(locale);
    if (qtTranslator == nullptr) {
        qtTranslator = new QTranslator(QCoreApplication::instance());
        QObject::connect(qtTranslator, &QObject::destroyed, [] { qtTranslator = nullptr; });
    } else {
        QCoreApplication::removeTranslator(qtTranslator);
    }
    if (qtTranslator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTranslator);
    // Windows made before take the new locale unless they chose their own.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        for (QWidget* window : QApplication::topLevelWidgets())
            if (!window->testAttribute(Qt::WA_SetLocale))
                window->unsetLocale();
}
}

CatalogueTranslator::CatalogueTranslator(const QString& domain, QObject* parent) : QTranslator(parent)
{
    setObjectName(domain);
}

QString CatalogueTranslator::translate(const char*, const char* sourceText, const char*, int) const
{
    if (sourceText == nullptr || *sourceText == '\0')
        return QString();
    const MessageCatalogue& catalogue = MessageCatalogue::instance();
    const std::string domain = objectName().toStdString();
    const std::string language = catalogue.getLanguage();
    if (!catalogue.hasTranslation(domain, sourceText, language))
        return QString();
    return QString::fromStdString(catalogue.translate(domain, sourceText, language));
}

void CatalogueTranslator::install()
{
    if (programTranslator != nullptr || QCoreApplication::instance() == nullptr)
        return;
    programTranslator = new CatalogueTranslator(QStringLiteral("default"), QCoreApplication::instance());
    QObject::connect(programTranslator, &QObject::destroyed, [] { programTranslator = nullptr; });
    QCoreApplication::installTranslator(programTranslator);
}

void CatalogueTranslator::setProgramLanguage(const QString& code)
{
    MessageCatalogue::instance().setLanguage(code.toStdString());
    if (QCoreApplication::instance() == nullptr)
        return;
    // Qt's translator goes in first: ours, installed after it, is asked
    // first, and texts it does not hold reach Qt's.
    applyLocale(shownLanguage(code));
    if (programTranslator == nullptr) {
        install();
        return;
    }
    // Installing a translator is what makes Qt send LanguageChange to every
    // window; reinstalling ours does that without changing the lookup order.
    QCoreApplication::removeTranslator(programTranslator);
    QCoreApplication::installTranslator(programTranslator);
}
