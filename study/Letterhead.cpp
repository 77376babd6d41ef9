/*
 * Finds the default letterhead in the database's list, turns it into institution settings, and
 * switches the default by name; both lookups reread HEADINGS first, so another process's change is
 * seen.
 */
#include "study/Letterhead.h"

#include <algorithm>

#include "study/TErgoDatabase.h"

namespace Letterhead {

bool isDefault(const HeadingData& heading)
{
    return heading.selected == "true";
}

ConfigurationKeys::InstitutionData fieldsOf(const HeadingData& heading)
{
    ConfigurationKeys::InstitutionData data;
    data.name = heading.name;
    data.department = heading.department;
    data.data0 = heading.data0;
    data.data1 = heading.data1;
    data.logo = heading.logo;
    data.sign = heading.sign;
    data.printSign = heading.printSign;
    return data;
}

ConfigurationKeys::InstitutionData toPrint(TErgoDatabase& db)
{
    db.readHeadingsIfChanged();
    const std::vector<HeadingData>& headings = db.getHeadings();
    const auto chosen = std::find_if(headings.begin(), headings.end(), isDefault);
    if (chosen != headings.end())
        return fieldsOf(*chosen);
    ConfigurationKeys::InstitutionData none;
    // With no default, printSign "0" keeps the empty letterhead's signature from printing.
    none.printSign = "0";
    return none;
}

bool chooseDefault(TErgoDatabase& db, const std::string& name)
{
    db.readHeadingsIfChanged();
    std::vector<HeadingData>& headings = db.getHeadings();
    const auto chosen =
        std::find_if(headings.begin(), headings.end(), [&name](const HeadingData& h) { return h.name == name; });
    if (chosen == headings.end())
        return false;
    for (HeadingData& h : headings)
        h.selected = &h == &*chosen ? "true" : "false";
    db.saveHeadings();
    // The settings' copy is rebuilt through toPrint, from the list just saved.
    ConfigurationKeys::writeInstitution(db, toPrint(db));
    return true;
}

} // namespace Letterhead
