#pragma once
#include <string>

#include "study/TErgoDatabase.h"

// A study as a list showed it to the operator: its id, and what tells it
// from a study given the same id later (the next id is the largest listed
// one + 1, so deleting the highest-numbered study frees its number): its
// patient and the date and time it was made, both set when a study is
// created. An action on a listed row goes through one of these, so that it
// reaches the study the row showed or none.
struct ListedStudy {
    int id = 0;
    int patientId = 0;
    std::string studyDateTime;

    static ListedStudy of(const TErgoDatabase::StudyData& record);
    // The record is this study's, not another one's of the same id.
    bool isStudy(const TErgoDatabase::StudyData& record) const;
};

// Whether the database lists the study now (its tables as they are now).
bool isListed(TErgoDatabase& database, const ListedStudy& study);
