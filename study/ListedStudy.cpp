#include "study/ListedStudy.h"

#include "study/FixedText.h"

ListedStudy ListedStudy::of(const TErgoDatabase::StudyData& record)
{
    return {record.id, record.patientId, fieldText(record.studyDateTime)};
}

bool ListedStudy::isStudy(const TErgoDatabase::StudyData& record) const
{
    return record.id == id && record.patientId == patientId && fieldText(record.studyDateTime) == studyDateTime;
}

bool isListed(TErgoDatabase& database, const ListedStudy& study)
{
    TErgoDatabase::StudyData record;
    for (bool more = database.getFirstStudy(record); more; more = database.getNextStudy(record))
        if (record.id == study.id)
            return study.isStudy(record);
    return false;
}
