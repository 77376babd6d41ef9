#pragma once
#include <QString>
#include <QTranslator>

// Qt's way into the program's message catalogues: every text a window passes
// through tr() (or QCoreApplication::translate, or a .ui file's
// retranslateUi) is looked up by its Spanish source text in one text domain,
// whatever the Qt context, in the program language of MessageCatalogue.
// Texts the catalogue lacks are left to Qt, which shows the source text.
class CatalogueTranslator : public QTranslator {
    Q_OBJECT
public:
    explicit CatalogueTranslator(const QString& domain = QStringLiteral("default"), QObject* parent = nullptr);

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

    // Installs the program's translator (domain "default") into the running
    // application once; later calls do nothing.
    static void install();

    // Switches the program language (an empty code or "es": the Spanish
    // sources) and sends every window a LanguageChange event, so that windows
    // that retranslate in changeEvent() show their texts in the new language.
    // Dates and numbers (the default QLocale) and Qt's own texts (standard
    // buttons and dialogs, from Qt's installed translations) follow it; a
    // code without a catalogue shows everything in Spanish.
    static void setProgramLanguage(const QString& code);
};
