#pragma once
#include <array>
#include <string>
#include <vector>

#include "study/DatabaseRecords.h"

// The reference lists of a database folder as files: RISKFACTORS,
// HEADINGS, ACQTEMPLATES and AUXTABLES. A missing file reads as an empty
// list and a damaged one is kept aside (see loadIndexFile); a record with a
// bad value is skipped.

std::vector<RiskFactorData> readRiskFactorsFile(const std::string& fileName);
std::vector<HeadingData> readHeadingsFile(const std::string& fileName);
void writeHeadingsFile(const std::string& fileName, const std::vector<HeadingData>& headings);
std::vector<AcqTemplateData> readAcqTemplatesFile(const std::string& fileName);
void writeAcqTemplatesFile(const std::string& fileName, const std::vector<AcqTemplateData>& templates);

// The six auxiliary lists in the file's order: plans, doctors, referring
// doctors, treatments, medications, comments.
using AuxTableLists = std::array<std::vector<std::string>*, 6>;
void readAuxTablesFile(const std::string& fileName, const AuxTableLists& lists);
void writeAuxTablesFile(const std::string& fileName, const AuxTableLists& lists);
