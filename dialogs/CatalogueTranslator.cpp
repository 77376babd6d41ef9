#include "dialogs/CatalogueTranslator.h"

#include <QCoreApplication>

#include "platform/MessageCatalogue.h"

namespace {
CatalogueTranslator* programTranslator = nullptr;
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
    if (programTranslator == nullptr) {
        install();
        return;
    }
    // Installing a translator is what makes Qt send LanguageChange to every
    // window; reinstalling ours does that without changing the lookup order.
    QCoreApplication::removeTranslator(programTranslator);
    QCoreApplication::installTranslator(programTranslator);
}
