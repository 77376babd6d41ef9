#pragma once
#include <string>

#include "platform/FolderFile.h"
#include "study/TErgoDatabase.h"

// The channel count and sampling rate of a study's signal. They size every
// buffer of the open study (a beat template holds half a second of
// samples), so values that no acquisition unit records are refused before
// any file is touched.
struct SignalShape {
    int channels = 0;
    int samplingRate = 0;
};

// The shape a study record gives its signal; throws TextError naming the
// study when a value lies outside what a unit records.
SignalShape signalShapeOf(const TErgoDatabase::StudyData& data);

// The shape a signal header names (0 for what it does not name within the
// bounds): what the samples were written with.
SignalShape headerShape(const std::string& ecgHead);

// The shape that bounds the files of a study being imported: its record's,
// grown to its signal header's when that names more channels or a higher
// rate.
SignalShape importShape(const TErgoDatabase::StudyData& data, const std::string& ecgHead);

// Why an open would refuse the record as its study's, or would read the
// samples at another shape than the signal file ecgFile was written with;
// empty when neither.
std::string refusalOf(const TErgoDatabase::StudyData& data, const FolderFile& ecgFile, int ecgHeaderSize);
