/*
 * Replays a file of little-endian doubles on a worker thread as frames of 8- or 16-bit
 * little-endian integers pushed into the source's byte queue. The constructor opens and checks the
 * file. execute() then loops over readFrame, which rewinds past the header at the end, converts
 * each value with toSample, pushes the frame and sleeps so output keeps pace with the sample rate
 * until terminated.
 */
#include "acquisition/TSimRealTimeSourceDoubleReader.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "acquisition/TSimRealTimeSourceDoubleBuffer.h"
#include "platform/TextError.h"

namespace {

// Little-endian IEEE 754 doubles, whatever the machine.
double decodeDouble(const unsigned char* bytes)
{
    // Assembled from bytes[7] down, so bytes[0] ends up least significant whatever the host's byte
    // order.
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | bytes[i];
    double value;
    static_assert(sizeof value == sizeof bits);
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

TSimRealTimeSourceDoubleReader::TSimRealTimeSourceDoubleReader(
    const std::string& fileName, TSimRealTimeSourceDoubleBuffer* buffer, int channelCount, int sampleRate,
    double range, int bytesPerSample, int bits, int headerLength)
    : buffer_(buffer), channelCount_(channelCount), sampleRate_(sampleRate), range_(range),
      bytesPerSample_(bytesPerSample), bits_(bits), headerLength_(headerLength)
{
    file_ = std::fopen(fileName.c_str(), "rbe");
    if (file_ == nullptr)
        throw TextError("no se pudo abrir el archivo");
    const long frameBytes = static_cast<long>(channelCount_) * 8;
    long size = -1;
    if (std::fseek(file_, 0, SEEK_END) == 0)
        size = std::ftell(file_);
    // A whole frame must follow the header: 4 channels after a 16-byte header need 48 bytes or
    // more; a failed seek or ftell leaves size at -1 and the file is refused.
    if (channelCount_ <= 0 || size < static_cast<long>(headerLength_) + frameBytes) {
        std::fclose(file_);
        file_ = nullptr;
        throw TextError("el archivo no contiene ninguna muestra completa");
    }
}

TSimRealTimeSourceDoubleReader::~TSimRealTimeSourceDoubleReader()
{
    // The thread is stopped and joined before the file is closed, since execute() reads from it.
    terminate();
    waitFor();
    if (file_ != nullptr)
        std::fclose(file_);
}

int TSimRealTimeSourceDoubleReader::toSample(double value, int bits, double range)
{
    if (std::isnan(value))
        return 0;
    // With bits 12 and range 5, limit is 2048: 2.5 scales to 1024, 10 clamps to 2047 and -10 to
    // -2048.
    const long double limit = std::ldexp(1.0L, bits - 1);
    long double scaled = static_cast<long double>(value) * (limit / static_cast<long double>(range));
    if (scaled < -limit)
        scaled = -limit;
    if (scaled > limit - 1)
        scaled = limit - 1;
    return static_cast<int>(scaled);
}

std::size_t TSimRealTimeSourceDoubleReader::readFrame(double* values)
{
    const std::size_t frameBytes = static_cast<std::size_t>(channelCount_) * 8;
    std::vector<unsigned char> raw(frameBytes);
    std::size_t got = std::fread(raw.data(), 1, frameBytes, file_);
    if (got < frameBytes) {
        // End of the data: a trailing partial frame is never used.
        std::fseek(file_, headerLength_, SEEK_SET);
        got = std::fread(raw.data(), 1, frameBytes, file_);
        // A second short read means no whole frame can be had at all, which stops execute().
        if (got < frameBytes)
            return 0;
    }
    for (int c = 0; c < channelCount_; ++c)
        values[c] = decodeDouble(raw.data() + static_cast<std::size_t>(c) * 8);
    return got;
}

void TSimRealTimeSourceDoubleReader::execute()
{
    try {
        std::fseek(file_, headerLength_, SEEK_SET);
        totalBytes_ = 0;
        clock_ = 0;
        // Any other output width ends the thread at once without pushing anything.
        if (bytesPerSample_ != 1 && bytesPerSample_ != 2)
            return;
        std::vector<double> values(static_cast<std::size_t>(channelCount_));
        std::vector<char> out(static_cast<std::size_t>(channelCount_ * bytesPerSample_));
        // The pace is measured in file bytes: 8 per value per channel.
        const long double bytesPerSecond = static_cast<long double>(channelCount_) * sampleRate_ * 8;
        while (!isTerminated()) {
            const std::size_t n = readFrame(values.data());
            if (n == 0)
                return;
            for (int c = 0; c < channelCount_; ++c) {
                const int sample = toSample(values[static_cast<std::size_t>(c)], bits_, range_);
                if (bytesPerSample_ == 1) {
                    out[static_cast<std::size_t>(c)] = static_cast<char>(static_cast<std::int8_t>(sample));
                } else {
                    // Narrowed through int16_t so negatives become two's complement words, written
                    // low byte first.
                    const auto word = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample));
                    out[static_cast<std::size_t>(2 * c)] = static_cast<char>(word & 0xFF);
                    out[static_cast<std::size_t>(2 * c + 1)] = static_cast<char>(word >> 8);
                }
            }
            buffer_->push(out.data(), out.size());
            totalBytes_ += static_cast<long double>(n);
            // With 2 channels at 250 Hz (4000 bytes/s) each frame adds 4 ms; after 7 frames
            // dataTime is 28 ms, past clock_ plus 25 ms, so the thread sleeps 28 ms and clock_
            // becomes 0.028.
            const long double dataTime = totalBytes_ / bytesPerSecond;
            if (dataTime > clock_ + 0.025L) {
                const auto sleep = static_cast<long long>((dataTime - clock_) * 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
                clock_ = dataTime;
            }
        }
    } catch (...) {
        // The run ends; the driver sees a source that delivers nothing more.
    }
}
