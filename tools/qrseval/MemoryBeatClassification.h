#pragma once
// The classes of one classification run kept in memory, for evaluating the
// classifier without the study files: numbered classes by ascending id, plus
// the default class (id 0) and the excluded class (id -1). save() keeps
// nothing; it only counts the calls.
#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"

#include <map>
#include <memory>

class MemoryBeatClassification : public TBeatClassification {
public:
    MemoryBeatClassification(TSignal* signal, TBeatList* beats);

    int getClassCount() override;
    TBeatClass* getClass(int id) override;
    TBeatClass* createClass(int id) override;
    TBeatClass* createNewClass() override;
    void mergeClasses(int targetId, int sourceId) override;
    void deleteClass(int id) override;
    TBeatClass* getFirstClass() override;
    TBeatClass* getNextClass() override;
    TBeatClass* getDefaultClass() override;
    TBeatClass* getExcludedClass() override;
    void save() override;

    int getSaveCount() const { return saves; }

private:
    using ClassMap = std::map<int, std::unique_ptr<TBeatClass>>;

    TBeatClass defaultClass;
    TBeatClass excludedClass;
    ClassMap classes;
    ClassMap::iterator cursor;
    int highestId = 0;
    int saves = 0;
};
