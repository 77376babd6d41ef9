#pragma once
#include <QString>

// The sex of a patient as the records keep it: the text of the item chosen
// in whichever dialog, and in whichever program language, wrote the record
// ("Femenino", "Female", "Feminino", "F", ...). Both data dialogs list the
// female item first and the male item second.

// 0 for a text that names the female sex, 1 for the male sex, -1 for any
// other text: the Spanish texts of either dialog's items and their
// translations in every installed catalogue, without regard to case.
int genderItemIndex(const QString& stored);
