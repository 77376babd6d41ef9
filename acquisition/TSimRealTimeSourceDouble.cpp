/*
 * Simulated real-time source over a file: start builds a buffer and a reader given that buffer,
 * then getAvailableBytes and read drain the buffer until stop terminates the reader and frees
 * both.
 */
#include "acquisition/TSimRealTimeSourceDouble.h"

#include "acquisition/TSimRealTimeSourceDoubleBuffer.h"
#include "acquisition/TSimRealTimeSourceDoubleReader.h"

TSimRealTimeSourceDouble::TSimRealTimeSourceDouble(const std::string& fileName, int channelCount,
                                                   int sampleRate, double range, int bytesPerSample,
                                                   int bits, int headerLength)
    : fileName_(fileName), channelCount_(channelCount), sampleRate_(sampleRate), range_(range),
      bytesPerSample_(bytesPerSample), bits_(bits), headerLength_(headerLength)
{
}

TSimRealTimeSourceDouble::~TSimRealTimeSourceDouble()
{
    stop();
}

void TSimRealTimeSourceDouble::start()
{
    std::lock_guard guard(lock_);
    // A second start while running, or while a stop is still waiting for its reader, does nothing.
    if (reader_ || buffer_)
        return;
    auto buffer = std::make_unique<TSimRealTimeSourceDoubleBuffer>();
    auto reader = std::make_unique<TSimRealTimeSourceDoubleReader>(
        fileName_, buffer.get(), channelCount_, sampleRate_, range_, bytesPerSample_, bits_, headerLength_);
    // Both are built before being moved in, so a throwing constructor leaves the source stopped.
    buffer_ = std::move(buffer);
    reader_ = std::move(reader);
    reader_->resume();
}

bool TSimRealTimeSourceDouble::isRunning()
{
    std::lock_guard guard(lock_);
    return reader_ != nullptr;
}

int TSimRealTimeSourceDouble::getAvailableBytes()
{
    std::lock_guard guard(lock_);
    // Before start or after stop there is no buffer: 0 bytes available, and read gives 0.
    return buffer_ ? buffer_->getSize() : 0;
}

int TSimRealTimeSourceDouble::read(char* destination, int count)
{
    std::lock_guard guard(lock_);
    return buffer_ ? buffer_->read(destination, count) : 0;
}

bool TSimRealTimeSourceDouble::stop()
{
    // stopLock_ serializes stops: a second one waits, then finds reader_ null and returns true.
    std::lock_guard stopping(stopLock_);
    TSimRealTimeSourceDoubleReader* reader = nullptr;
    {
        std::lock_guard guard(lock_);
        if (!reader_)
            return true;
        reader = reader_.get();
        reader->terminate();
    }
    // The wait happens outside lock_, so the other methods are not held up while the reader
    // finishes.
    reader->waitFor();
    std::lock_guard guard(lock_);
    // The reader goes before the buffer it was given a pointer to.
    reader_.reset();
    buffer_.reset();
    return true;
}
