#pragma once
#include <string>
#include <vector>

#include "signal/TBeatList.h"
#include "study/RawFile.h"

template <typename T>
class TRawFileSignal;

// The beats of a stored study: one packed beat record per beat in the
// study's .beats file, with no header. Every operation moves exactly one
// record between the file and a reused buffer; nothing is cached.
class TRawFileBeatList : public TBeatList {
public:
    // Given a study's access, the file is opened and written through it.
    TRawFileBeatList(TRawFileSignal<short>* signal, const FolderFile& fileName, int mode,
                     StudyFileAccess* access = nullptr);
    ~TRawFileBeatList() override = default;

    TSignal* getSignal() override;
    int getCount() override;
    bool getBeat(int i, TBeat& out) override;
    bool getNextBeat(int i, TBeat& out) override;
    bool getPreviousBeat(int i, TBeat& out) override;
    bool getFirstBeat(TBeat& out) override;
    bool getLastBeat(TBeat& out) override;
    int addBeat(const TBeat& beat) override;
    void updateBeat(const TBeat& beat) override;
    void excludeBeat(int i) override;
    void includeBeat(int i) override;

private:
    long long recordOffset(int i) const { return static_cast<long long>(i) * recordSize; }
    void setClassCode(int i, int classCode);

    TRawFileSignal<short>* signal;
    RawFile file;
    int count = 0;
    int recordSize;
    int channelCount;
    std::vector<unsigned char> record;
};
