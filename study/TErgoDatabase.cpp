/*
 * Reopening reads the id first and never touches the closed study.
 */
#include "study/TErgoDatabase.h"

#include "study/TErgoStudy.h"

TErgoStudy* TErgoDatabase::reopenStudy(TErgoStudy* study)
{
    const int id = study->getId();
    closeStudy(study);
    return openStudy(id);
}
