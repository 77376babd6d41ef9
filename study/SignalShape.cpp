/*
 * Works out and checks a study's channel count and sampling rate from its database record and from
 * the XML header at the start of its signal file. The record's values must parse as decimal
 * integers within the signal classes' bounds, or a TextError naming the study is thrown. The
 * header's values are read leniently, with 0 for anything absent or out of bounds. importShape
 * takes the larger value of each field, and refusalOf turns a bad record, or a mismatch with a
 * value the header names, into a message, empty when there is none.
 */
#include "study/SignalShape.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include <pugixml.hpp>

#include "platform/CNumber.h"
#include "platform/TextError.h"
#include "signal/TSignal.h"
#include "study/FixedText.h"
#include "study/TRawFileSignal.h"
#include "study/XmlFile.h"

SignalShape signalShapeOf(const TErgoDatabase::StudyData& data)
{
    const std::string study = "study " + std::to_string(data.id);
    SignalShape shape;
    const std::string rate = fieldText(data.ECGSamplingRate);
    std::int32_t value = 0;
    // Both bounds come from TRawFileSignal<short>, so the record's rate is held to the range the
    // signal reader takes.
    if (!readDecimalInt(rate, value) || value < TRawFileSignal<short>::minSamplingRate ||
        value > TRawFileSignal<short>::maxSamplingRate)
        throw TextError(study + ": sampling rate '" + rate + "' is not a whole number of 1 to " +
                        std::to_string(TRawFileSignal<short>::maxSamplingRate) + " Hz");
    shape.samplingRate = value;
    const std::string channels = fieldText(data.ECGChannels);
    if (!readDecimalInt(channels, value) || value < 1 || value > TSignal::maxChannels)
        throw TextError(study + ": channel count '" + channels + "' is not a whole number of 1 to " +
                        std::to_string(TSignal::maxChannels));
    shape.channels = value;
    return shape;
}

SignalShape headerShape(const std::string& ecgHead)
{
    SignalShape shape;
    pugi::xml_document doc;
    // The header is cut at its first NUL byte, so a fixed-size header padded with zeros parses as
    // its text alone.
    const std::string text = ecgHead.substr(0, strnlen(ecgHead.c_str(), ecgHead.size()));
    if (text.empty() || !doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_latin1))
        return shape;
    pugi::xml_node ecg = doc.document_element().child("ecg");
    std::int32_t value = 0;
    if (readDecimalInt(ecg.child_value("channels"), value) && value >= 1 && value <= TSignal::maxChannels)
        shape.channels = value;
    // Unlike the record's rate, the header's is checked only against 1, not minSamplingRate.
    if (readDecimalInt(ecg.child_value("samplingRate"), value) && value >= 1 &&
        value <= TRawFileSignal<short>::maxSamplingRate)
        shape.samplingRate = value;
    return shape;
}

SignalShape importShape(const TErgoDatabase::StudyData& data, const std::string& ecgHead)
{
    SignalShape shape = signalShapeOf(data);
    const SignalShape header = headerShape(ecgHead);
    // Each field separately: a record of 3 channels at 500 Hz with a header naming 8 channels at
    // 250 Hz gives 8 channels at 500 Hz.
    shape.channels = std::max(shape.channels, header.channels);
    shape.samplingRate = std::max(shape.samplingRate, header.samplingRate);
    return shape;
}

std::string refusalOf(const TErgoDatabase::StudyData& data, const FolderFile& ecgFile, int ecgHeaderSize)
{
    SignalShape shape;
    try {
        shape = signalShapeOf(data);
    } catch (const TextError& e) {
        return e.what();
    }
    const std::optional<std::string> head = readFileHead(ecgFile, static_cast<std::size_t>(ecgHeaderSize));
    // A head that could not be read becomes an empty string, so both header values are 0. A 0
    // means not named and never counts as a mismatch.
    const SignalShape header = headerShape(head ? *head : std::string());
    if (header.channels != 0 && header.channels != shape.channels)
        return "study " + std::to_string(data.id) + ": " + std::to_string(shape.channels) +
               " channels, but its signal was written with " + std::to_string(header.channels);
    if (header.samplingRate != 0 && header.samplingRate != shape.samplingRate)
        return "study " + std::to_string(data.id) + ": " + std::to_string(shape.samplingRate) +
               " Hz, but its signal was written at " + std::to_string(header.samplingRate) + " Hz";
    return {};
}
