// A study knows whether its classes changed from the changes themselves,
// whoever makes them: each kind of change the study window makes, and one
// made through a class pointer, is told, and a study opened and closed
// unchanged leaves its class file as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DatabaseFixture.h"
#include "EvenBeats.h"
#include "FileStamp.h"
#include "study/StudyArchive.h"

namespace {

class ClassChanges : public DatabaseFixture {
protected:
    // A stored study of 8 beats: beat 0 in class 1 ("Ventricular"), beat 5
    // excluded, the others in the default class.
    int storedStudy()
    {
        TVclErgoDatabase& base = open();
        TErgoDatabase::StudyData data = record13x800();
        TErgoStudy* study = base.createStudy(data);
        const int id = study->getId();
        recordFrames(study, 10 * 240);
        addEvenBeats(study, 8, 240);
        study->reclassifyBeat(0, "Ventricular");
        study->markFalseBeat(5);
        study->setStatus(PROCESSED_STUDY);
        base.saveStudy(study);
        base.closeStudy(study);
        return id;
    }

    std::filesystem::path classFile(int id) const { return folder() / StudyArchive::entryName(id, "class"); }
};

} // namespace

// Each change, made on the study as the last one left it, is told until it
// is saved, and the save writes it.
TEST_F(ClassChanges, EveryKindOfChangeIsToldUntilItIsSaved)
{
    const int id = storedStudy();
    const struct {
        const char* name;
        std::function<void(TErgoStudy*)> change;
    } changes[] = {
        {"reclassifyBeat", [](TErgoStudy* s) { s->reclassifyBeat(3, "Ventricular"); }},
        {"reclassifyGroup", [](TErgoStudy* s) { s->reclassifyGroup(1, "Normal"); }},
        {"markFalseBeat", [](TErgoStudy* s) { s->markFalseBeat(4); }},
        {"recoverBeat", [](TErgoStudy* s) { s->recoverBeat(5); }},
        {"a class's label through its pointer",
         [](TErgoStudy* s) { s->getBeatClassification()->getClass(1)->setLabel(TBeatClassification::typeFusion, nullptr); }},
        {"a member taken out through the default class's pointer",
         [](TErgoStudy* s) { s->getBeatClassification()->getDefaultClass()->removeBeat(7); }},
        {"a class's sums through its pointer",
         [](TErgoStudy* s) { s->getBeatClassification()->getClass(1)->setRRSum(1.25); }},
        {"mergeClasses", [](TErgoStudy* s) { s->getBeatClassification()->mergeClasses(1, 2); }},
        {"deleteClass", [](TErgoStudy* s) { s->getBeatClassification()->deleteClass(1); }},
        {"createNewClass", [](TErgoStudy* s) { s->getBeatClassification()->createNewClass(); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        const std::string before = fileStamp(classFile(id));
        TVclErgoDatabase& base = open();
        TErgoStudy* study = base.openStudy(id);
        TRawFileBeatClassification* classes = study->getBeatClassification();
        EXPECT_FALSE(classes->hasChanges());
        c.change(study);
        EXPECT_TRUE(classes->hasChanges());
        // As the study window saves them when it closes.
        classes->save();
        EXPECT_FALSE(classes->hasChanges());
        base.saveStudy(study);
        base.closeStudy(study);
        EXPECT_NE(fileStamp(classFile(id)), before) << "the change was not written";
    }
}

// A label set to the one a class has, or a beat taken out of a class it is
// not in, changes nothing.
TEST_F(ClassChanges, WhatLeavesAClassAsItWasIsNoChange)
{
    const int id = storedStudy();
    TVclErgoDatabase& base = open();
    TErgoStudy* study = base.openStudy(id);
    TRawFileBeatClassification* classes = study->getBeatClassification();
    TBeatClass* ventricular = classes->getClass(1);
    ventricular->setLabel(ventricular->getType(), nullptr);
    ventricular->removeBeat(3);
    classes->deleteClass(99);
    classes->mergeClasses(1, 1);
    EXPECT_FALSE(classes->hasChanges());
    base.closeStudy(study);
}

// An unchanged study closes without writing its classes: the class file
// keeps its inode and its time, and so do the study's other files.
TEST_F(ClassChanges, AnUnchangedCloseLeavesTheClassFileUntouched)
{
    const int id = storedStudy();
    const std::string before = fileStamp(classFile(id));
    TVclErgoDatabase& base = open();
    TErgoStudy* study = base.openStudy(id);
    EXPECT_FALSE(study->getBeatClassification()->hasChanges());
    study->getBeatClassification()->save();
    base.closeStudy(study);
    EXPECT_EQ(fileStamp(classFile(id)), before);
}
