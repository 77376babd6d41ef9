#pragma once
#include <string>

// The built-in contents that the database writes into its folder when a file
// is missing, as the ISO-8859-1 bytes of the file.
namespace DatabaseDefaults {

// RISKFACTORS: fifteen factors, each with state -1 and an empty comment. The
// order matters: the fifteenth is the pacemaker.
const std::string& riskFactorsFile();

// ACQTEMPLATES: the templates "default" and "3 Channels".
const std::string& acqTemplatesFile();

} // namespace DatabaseDefaults
