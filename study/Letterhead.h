#pragma once
#include <string>

#include "study/ConfigurationKeys.h"
#include "study/DatabaseRecords.h"

class TErgoDatabase;

// The letterhead reports print. The letterheads are the database's list
// (HEADINGS), shared by every program and every user of the folder, and one
// of them is the default: that one is printed, by whoever prints, and
// nothing else. The user's institution settings hold a copy of the default,
// written whenever this program chooses or edits it, for what reads those
// settings; no report prints from that copy, for another program or another
// user may have chosen another default since it was written.
namespace Letterhead {

// A letterhead is the default when its flag reads exactly "true".
bool isDefault(const HeadingData& heading);

// The letterhead's fields as the settings and the reports hold them.
ConfigurationKeys::InstitutionData fieldsOf(const HeadingData& heading);

// The default letterhead as HEADINGS holds it now (read again when another
// process replaced the file); an empty letterhead, its signature not
// printed, when no letterhead is the default.
ConfigurationKeys::InstitutionData toPrint(TErgoDatabase& db);

// Makes the first letterhead of that name the default, over the list as
// HEADINGS holds it now, saves the list and writes the settings' copy.
// False, with nothing changed, when no letterhead has that name (another
// process removed or renamed it). Throws as saving the list does.
bool chooseDefault(TErgoDatabase& db, const std::string& name);

} // namespace Letterhead
