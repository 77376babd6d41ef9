#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/TBeatClassification.h"
#include "study/RawFile.h"

class Sha256;
class TBeatClass;

// The beat classes of one stored study, kept in memory while the study is
// open and stored in its .class file as one record per class: first the
// excluded class (-1), then the default class (0), then the numbered classes
// in ascending id. Each save writes the whole file anew beside the old one
// and renames it over, so a failed save never leaves a half-written file.
//
// A damaged file loads its complete records and traces the damage; member
// indices outside the beat list are dropped with a trace line. Either way
// the file as found is kept as "<name>.damaged" before it is first
// rewritten.
//
// A study may hold thousands of classes and a file of gigabytes: what the
// classes write is never held whole. A record at a time is read, a record
// at a time written. Every class counts its changes into the
// classification's one counter, so whether anything changed is known
// without a look at the classes; and the digest of the file as last read
// or written lets a save replace it without reading it back.
class TRawFileBeatClassification : public TBeatClassification {
public:
    static constexpr int labelSize = 64;
    // The mode of a study whose file is gone: no classes, and no file
    // written until they change.
    static constexpr int absentFile = 2;

    // Given a study's access, the file is opened and written through it.
    TRawFileBeatClassification(TSignal* signal, TBeatList* beatList, const FolderFile& fileName, int mode,
                               StudyFileAccess* access = nullptr);
    // Saves; a failure goes to the trace log, since a destructor cannot throw.
    ~TRawFileBeatClassification() override;

    int getClassCount() override;
    TBeatClass* getClass(int id) override;
    TBeatClass* createClass(int id) override;
    // Throws TextError when the largest id is taken: ids never wrap.
    TBeatClass* createNewClass() override;
    void mergeClasses(int targetId, int sourceId) override;
    void deleteClass(int id) override;
    TBeatClass* getFirstClass() override;
    TBeatClass* getNextClass() override;
    TBeatClass* getDefaultClass() override;
    TBeatClass* getExcludedClass() override;
    // Writes the classes when they changed since they were last read or
    // written. Throws "error writing file '<name>': ..." when the
    // file cannot be replaced.
    void save() override;

    // Whether the classes were changed here since they were last read or
    // written, or since they were created empty: a reader that only looked
    // at a study another program is recording made no change, though the
    // file it found is still empty and a save would write it. Any change
    // counts, through the classification or through a class's pointer,
    // even one that a later change undid.
    bool hasChanges() const { return changes != changesAtRest; }

    // The destructor then leaves the file as it is: for a study whose open
    // failed, whose files must stay as they were found.
    void discardChanges() { discarded = true; }

    // Whether loading stopped at damage (a record cut short or a count
    // beyond the file's end) that no save has replaced yet.
    bool isDamaged() const { return damaged; }

private:
    void load();
    // The most the file of classes of this study may hold, from its shape
    // and its beats: a larger one is refused before it is read.
    std::uint64_t largestFile() const;
    // The beats of the study's list, which bound its classes.
    int beatCount() const;
    // Reads the record at pos of the file's first end bytes, advancing pos
    // and adding the bytes read to read; false at the end or at damage
    // (which is marked).
    bool readClassRecord(long long& pos, long long end, Sha256& read);
    // Gives put what the classes write, a record at a time.
    void writeAll(const std::function<void(std::string_view)>& put);
    void writeClassRecord(std::string& out, TBeatClass& beatClass);
    // The class, its changes counted from now on.
    TBeatClass* counted(std::unique_ptr<TBeatClass>& beatClass);

    RawFile file;
    std::map<int, std::unique_ptr<TBeatClass>> classes;
    std::map<int, std::unique_ptr<TBeatClass>>::iterator position;
    std::unique_ptr<TBeatClass> defaultClass;
    std::unique_ptr<TBeatClass> excludedClass;
    int highestId = 0;
    bool damaged = false;
    // Members outside the beat list were dropped while loading; the file
    // as it was is kept aside before it is first rewritten.
    bool membersDropped = false;
    bool discarded = false;
    // Every change of the classes or of their set adds one.
    std::uint64_t changes = 0;
    // changes when the classes were last read or written, or created.
    std::uint64_t changesAtRest = 0;
    // Whether the file holds what the classes write as they were then:
    // false for a file made empty, which a save writes.
    bool fileCurrent = true;
    // The digest of the file's bytes as last read whole or written; empty
    // when not known.
    std::string fileDigest;
};
