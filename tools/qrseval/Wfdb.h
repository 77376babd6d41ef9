#pragma once
// Reader of annotated ECG records in the WFDB format: the text header
// (RECORD.hea), the signal files it names (format 212 or 16, several signals
// interleaved in one file) and the reference annotation file (RECORD.atr).
// Every fault in a file (bad header field, short or truncated file, unknown
// format, checksum mismatch) throws TextError with a message that names the
// file; nothing is read past the end of a buffer.
#include <cstdint>
#include <string>
#include <vector>

namespace wfdb {

// One signal line of a header.
struct SignalSpec {
    std::string fileName;      // signal file, in the folder of the header
    int format = 0;            // 212 or 16
    long long byteOffset = 0;  // bytes skipped at the start of the file
    long double gain = 0;      // ADC units per physical unit; 0: not calibrated
    int baseline = 0;          // ADC value of 0 physical units
    std::string units = "mV";  // physical units
    int adcResolution = 0;     // bits
    int adcZero = 0;           // ADC value of the middle of the input range
    int initialValue = 0;      // value of sample 0
    bool hasInitialValue = false;
    int checksum = 0;          // 16-bit sum of all samples, as a signed number
    bool hasChecksum = false;
    int blockSize = 0;
    std::string description;   // usually the lead name

    // Gain used for conversions: an uncalibrated signal (gain 0) is taken
    // at the customary 200 ADC units per mV.
    long double effectiveGain() const { return gain == 0 ? 200.0L : gain; }
};

struct Header {
    std::string recordName;
    int signalCount = 0;
    long double samplingFrequency = 250;  // samples per second per signal
    long long sampleCount = 0;            // samples per signal; 0: not given
    std::vector<SignalSpec> signals;
};

// Annotation codes that the readers and the scoring need by name.
enum AnnotationCode : int {
    kNormal = 1, kLbbb = 2, kRbbb = 3, kAberrated = 4, kPvc = 5, kFusion = 6,
    kNodalPremature = 7, kAtrialPremature = 8, kSupraventricularPremature = 9,
    kVentricularEscape = 10, kNodalEscape = 11, kPaced = 12, kUnclassifiable = 13,
    kNoise = 14, kRhythm = 28, kFlutterWave = 31, kVfOn = 32, kVfOff = 33,
    kAtrialEscape = 34, kPacedFusion = 38,
    // Words that carry data for their neighbours instead of an annotation.
    kSkip = 59, kNum = 60, kSub = 61, kChn = 62, kAux = 63,
};

struct Annotation {
    long long time = 0;  // sample index at the record's own rate
    int code = 0;        // 1..49
    int subtype = 0;     // signed 10-bit field (a shutdown mark is -1)
    int channel = 0;     // unsigned 10-bit field; carries over from the previous annotation
    int number = 0;      // signed 10-bit field; carries over from the previous annotation
    std::string aux;     // auxiliary text (rhythm "(N", "(B", ...), cut at its first NUL
};

// Beat codes of the reference annotations: 1..13, 34 and 38. Rhythm changes,
// noise, artefacts, flutter waves and comments are not beats.
bool isBeat(int code);

struct Record {
    std::string name;  // the record's name: the last component of its path
    std::string path;  // the path given, without extension
    Header header;
    std::vector<std::vector<int>> samples;  // one vector per signal, ADC units
    std::vector<Annotation> annotations;

    long double rate() const { return header.samplingFrequency; }
    // Samples per signal actually held.
    long long length() const { return samples.empty() ? header.sampleCount : (long long)samples[0].size(); }
};

// The record name of a path without extension: "/data/mitdb/101" gives "101".
std::string recordNameOf(const std::string& recordPath);

// Parses a header text; fileName is only used in messages.
Header parseHeader(const std::string& text, const std::string& fileName);
Header readHeader(const std::string& headerPath);

// Reads every signal of the header from the files in folder (the header's
// folder). Checks the sample count, the initial values and the checksums the
// header gives.
std::vector<std::vector<int>> readSignals(const Header& header, const std::string& folder);

// Decodes an annotation file's bytes; fileName is only used in messages.
std::vector<Annotation> parseAnnotations(const std::vector<std::uint8_t>& bytes, const std::string& fileName);
std::vector<Annotation> readAnnotations(const std::string& annotationPath);

// Reads RECORD.hea, its signal files and, when withAnnotations, RECORD.atr.
Record readRecord(const std::string& recordPath, bool withAnnotations = true);

// The 16-bit sum of the samples, as a signed number (the header's checksum).
int checksum16(const std::vector<int>& samples);

}  // namespace wfdb
