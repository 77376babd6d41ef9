#pragma once
#include <QCoreApplication>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include <string>

#include "dialogs/CatalogueTranslator.h"
#include "platform/MessageCatalogue.h"
#include "support/ProcessLocaleGuard.h"

// A test that installs the program's translator or chooses a program
// language changes what every later window of the same process shows (a
// colour list reads "Fondo" where a test looks for "Background"). This puts
// back the catalogue folder and language, the default locale, and takes out
// the translators installed while it lived.
class ProgramLanguageGuard {
public:
    ProgramLanguageGuard()
        : folder_(MessageCatalogue::instance().getLocaleFolder()),
          language_(MessageCatalogue::instance().getLanguage())
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            for (QTranslator* t : app->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly))
                translators_.append(t);
    }
    ~ProgramLanguageGuard()
    {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            CatalogueTranslator::setProgramLanguage(QString::fromStdString(language_));
            // Deleting a translator takes it out of the application.
            for (QTranslator* t : app->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly))
                if (!translators_.contains(t))
                    delete t;
        }
        MessageCatalogue::instance().setLanguage(language_);
        MessageCatalogue::instance().setLocaleFolder(folder_);
        QLocale::setDefault(locale_);
    }
    ProgramLanguageGuard(const ProgramLanguageGuard&) = delete;
    ProgramLanguageGuard& operator=(const ProgramLanguageGuard&) = delete;

private:
    ProcessLocaleGuard process_;
    std::string folder_;
    std::string language_;
    QLocale locale_;
    QList<QPointer<QTranslator>> translators_;
};
