/*
 * Makes random creation tokens and checks a listed study against the database's current tables.
 */
#include "study/ListedStudy.h"

#include <cstdint>
#include <random>

std::string newCreationToken()
{
    std::random_device source;
    static const char digits[] = "0123456789abcdef";
    std::string token;
    // Four 32-bit draws, each giving eight hex digits from the high nibble down, make a
    // 32-character token.
    for (int word = 0; word < 4; ++word) {
        const std::uint32_t bits = source();
        for (int shift = 28; shift >= 0; shift -= 4)
            token += digits[(bits >> shift) & 0xf];
    }
    return token;
}

bool isListed(TErgoDatabase& database, const ListedStudy& study)
{
    TErgoDatabase::StudyData record;
    for (bool more = database.getFirstStudy(record); more; more = database.getNextStudy(record))
        if (record.id == study.id)
            return database.listedStudy(record) == study;
    return false;
}
