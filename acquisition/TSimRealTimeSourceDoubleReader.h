#pragma once
#include <cstdio>
#include <string>

#include "acquisition/WorkerThread.h"

class TSimRealTimeSourceDoubleBuffer;

// The simulated source's reader: replays the file's frames of doubles in a
// loop as frames of 8- or 16-bit integers, paced to the file's sample rate.
class TSimRealTimeSourceDoubleReader : public WorkerThread {
public:
    // Created suspended with the file open; throws "no se pudo abrir el
    // archivo" when it cannot be opened, and refuses a file that holds no
    // whole frame after its header, which would otherwise replay nothing for
    // ever.
    TSimRealTimeSourceDoubleReader(const std::string& fileName, TSimRealTimeSourceDoubleBuffer* buffer,
                                   int channelCount, int sampleRate, double range, int bytesPerSample,
                                   int bits, int headerLength);
    ~TSimRealTimeSourceDoubleReader() override;

    // One value of the file as an output sample: scaled by 2^(bits-1)/range,
    // limited to the output range and truncated toward zero. Not-a-number
    // becomes 0.
    static int toSample(double value, int bits, double range);

protected:
    void execute() override;

private:
    // Reads the next file frame, going back to the first after the last;
    // returns the bytes of the read that delivered it, 0 on failure.
    std::size_t readFrame(double* values);

    std::FILE* file_ = nullptr;
    TSimRealTimeSourceDoubleBuffer* buffer_;
    int channelCount_;
    int sampleRate_;
    double range_;
    int bytesPerSample_;
    int bits_;
    int headerLength_;
    long double totalBytes_ = 0;
    long double clock_ = 0;
};
