/*
 * Lets the user choose the application language and the report language from the codes the message
 * catalogue has installed under "default" and "ErgoReport". Each combo entry i stands for
 * codes[i], and entry 0 is an empty code shown as the system default. showEvent selects the stored
 * codes, OK stores the chosen codes, or an empty string, and Cancel leaves the configuration
 * untouched.
 */
#include "dialogs/TFormLanguageConfig.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/MessageCatalogue.h"
#include "study/ConfigurationKeys.h"
#include "study/TVclErgoDatabase.h"

TFormLanguageConfig* FormLanguageConfig = nullptr;

namespace K = ConfigurationKeys;

TFormLanguageConfig::TFormLanguageConfig(QWidget* parent, TErgoDatabase* database)
    : QDialog(parent), database(database ? database : ergoDatabase)
{
    setObjectName("FormLanguageConfig");
    const MessageCatalogue& catalogue = MessageCatalogue::instance();
    // The empty code at index 0 keeps each code list aligned with its combo and is what gets
    // stored for the system default.
    appCodes.push_back("");
    for (const std::string& code : catalogue.getInstalledLanguages("default"))
        appCodes.push_back(code);
    reportCodes.push_back("");
    for (const std::string& code : catalogue.getInstalledLanguages("ErgoReport"))
        reportCodes.push_back(code);

    lbApp = new QLabel(this);
    lbReport = new QLabel(this);
    cbAppLanguage = new QComboBox(this);
    cbAppLanguage->setObjectName("cbAppLanguage");
    cbReportLanguage = new QComboBox(this);
    cbReportLanguage->setObjectName("cbReportLanguage");
    lbAppNote = new QLabel(this);
    lbAppNote->setWordWrap(true);
    lbReportNote = new QLabel(this);
    lbReportNote->setWordWrap(true);
    btOK = new QPushButton(this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName("btCancel");
    btCancel->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbApp);
    layout->addWidget(cbAppLanguage);
    layout->addWidget(lbAppNote);
    layout->addSpacing(8);
    layout->addWidget(lbReport);
    layout->addWidget(cbReportLanguage);
    layout->addWidget(lbReportNote);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    layout->addLayout(buttons);
    setMinimumWidth(380);

    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    retranslate();
}

// Rebuilds the entries with translated names but keeps the previous index, so retranslating does
// not lose the choice. On the first fill the index is -1, and std::max turns it into 0.
void TFormLanguageConfig::fillCombo(QComboBox* combo, const std::vector<std::string>& codes)
{
    const int current = combo->currentIndex();
    combo->clear();
    for (std::size_t i = 0; i < codes.size(); ++i)
        combo->addItem(i == 0 ? tr("(Predeterminado del sistema)")
                              : QString::fromStdString(MessageCatalogue::instance().translate("IsoToLanguageNames", codes[i])));
    combo->setCurrentIndex(std::max(current, 0));
}

void TFormLanguageConfig::retranslate()
{
    setWindowTitle(tr("Lenguaje"));
    lbApp->setText(tr("Lenguaje de la aplicación"));
    lbReport->setText(tr("Lenguaje del informe"));
    lbAppNote->setText(tr("NOTA: Debe reiniciar la aplicación para que cambie el lenguaje."));
    lbReportNote->setText(tr("NOTA: Debe regenerar el informe para que cambie el lenguaje."));
    btOK->setText(tr("Aceptar"));
    btCancel->setText(tr("Cancelar"));
    fillCombo(cbAppLanguage, appCodes);
    fillCombo(cbReportLanguage, reportCodes);
}

void TFormLanguageConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    retranslate();
    // Each combo starts on the system default, and the search begins at 1, so an empty or
    // uninstalled stored code leaves index 0. The comparison ignores case: a stored "ES" selects
    // the installed "es".
    auto select = [this](QComboBox* combo, const std::vector<std::string>& codes, const char* key) {
        combo->setCurrentIndex(0);
        std::string stored;
        database->getConfigString(key, stored);
        const QString wanted = QString::fromStdString(stored);
        for (std::size_t i = 1; i < codes.size(); ++i)
            if (QString::fromStdString(codes[i]).compare(wanted, Qt::CaseInsensitive) == 0) {
                combo->setCurrentIndex(static_cast<int>(i));
                break;
            }
    };
    select(cbAppLanguage, appCodes, K::languageApplication);
    select(cbReportLanguage, reportCodes, K::languageReport);
}

void TFormLanguageConfig::btOKClick()
{
    // Index 0, or any index outside the code list, gives an empty string, which stands for the
    // system default.
    auto code = [](const QComboBox* combo, const std::vector<std::string>& codes) {
        const int i = combo->currentIndex();
        return i > 0 && i < static_cast<int>(codes.size()) ? codes[static_cast<std::size_t>(i)] : std::string();
    };
    database->setConfigString(K::languageApplication, code(cbAppLanguage, appCodes));
    database->setConfigString(K::languageReport, code(cbReportLanguage, reportCodes));
    accept();
}
