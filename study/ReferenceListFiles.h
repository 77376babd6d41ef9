#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/FolderFile.h"
#include "study/DatabaseRecords.h"

// The reference lists of a database folder as files: RISKFACTORS,
// HEADINGS, ACQTEMPLATES and AUXTABLES. A missing file reads as an empty
// list; a damaged one is kept aside once and written back with the records
// it held whole (see loadListFile); a record with a bad value is skipped.

std::vector<RiskFactorData> readRiskFactorsFile(const FolderFile& file);
std::vector<HeadingData> readHeadingsFile(const FolderFile& file);
void writeHeadingsFile(const FolderFile& file, const std::vector<HeadingData>& headings);
std::vector<AcqTemplateData> readAcqTemplatesFile(const FolderFile& file);
void writeAcqTemplatesFile(const FolderFile& file, const std::vector<AcqTemplateData>& templates);

// The six auxiliary lists in the file's order: plans, doctors, referring
// doctors, treatments, medications, comments.
using AuxTableLists = std::array<std::vector<std::string>*, 6>;
void readAuxTablesFile(const FolderFile& file, const AuxTableLists& lists);
void writeAuxTablesFile(const FolderFile& file, const AuxTableLists& lists);

// The six lists as one: each line with the index of its list, lists in
// order, so that AUXTABLES is merged as one list of the file (a line is
// its own key within its list).
struct AuxTableLine {
    std::size_t table = 0;
    std::string text;
    bool operator==(const AuxTableLine&) const = default;
};
std::string auxTableLineKey(const AuxTableLine& line);
std::vector<AuxTableLine> auxTableLines(const AuxTableLists& lists);
void setAuxTableLines(const AuxTableLists& lists, const std::vector<AuxTableLine>& lines);
std::vector<AuxTableLine> readAuxTableLines(const FolderFile& file);
void writeAuxTableLines(const FolderFile& file, const std::vector<AuxTableLine>& lines);
