/*
 * Maps a stored sex text to the data dialogs' item index by matching it, without regard to case,
 * against each item's Spanish text and that text's translation in every installed language; the
 * female texts are tried first, so a text matching both gives 0.
 */
#include "dialogs/PatientGender.h"

#include <string>

#include "platform/MessageCatalogue.h"

namespace {

// The item texts of the study-data dialog and of the patient-data dialog,
// in the order of the lists.
const char* const femaleTexts[] = {"Femenino", "F"};
const char* const maleTexts[] = {"Masculino", "M"};

// True when stored matches one of texts or any installed language's translation of it; for example
// "FEMENINO" matches "Femenino".
template <std::size_t N>
bool names(const QString& stored, const char* const (&texts)[N])
{
    const MessageCatalogue& catalogue = MessageCatalogue::instance();
    const std::vector<std::string> languages = catalogue.getInstalledLanguages("default");
    for (const char* text : texts) {
        if (stored.compare(QString::fromUtf8(text), Qt::CaseInsensitive) == 0)
            return true;
        for (const std::string& language : languages)
            if (stored.compare(QString::fromStdString(catalogue.translate("default", text, language)),
                               Qt::CaseInsensitive) == 0)
                return true;
    }
    return false;
}

} // namespace

int genderItemIndex(const QString& storedText)
{
    const QString stored = storedText.trimmed();
    if (stored.isEmpty())
        return -1;
    if (names(stored, femaleTexts))
        return 0;
    if (names(stored, maleTexts))
        return 1;
    return -1;
}
