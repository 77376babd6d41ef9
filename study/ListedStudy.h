#pragma once
#include <string>

#include "study/TErgoDatabase.h"

// A study as a list showed it to the operator: its id, and what tells it
// from a study given the same id later (the next id is the largest listed
// one + 1, so deleting the highest-numbered study frees its number). That
// is never a field the operator may edit (the study's date and time, its
// conclusion): it is the creation token the study's record carries, which
// every save, processing, rebuild of the table and signal replacement
// keeps; a study written by a build that gave none is told by its signal
// file (device, inode and, where the file system keeps it, birth time),
// which a study made later never shares with it. The database gives it
// (TErgoDatabase::listedStudy). An action on a listed row goes through one
// of these, so that it reaches the study the row showed or none.
struct ListedStudy {
    int id = 0;
    std::string identity;

    bool operator==(const ListedStudy&) const = default;
};

// A creation token no other study is ever given: random, from the system's
// source of random bytes.
std::string newCreationToken();

// Whether the database lists the study now (its tables as they are now).
bool isListed(TErgoDatabase& database, const ListedStudy& study);
