/*
 * Owns the device and, while a run lasts, a reader thread with its frame queue and pacemaker
 * queue. start creates all three under lock_ and resumes the reader; stop ends the reader, waits
 * for it and frees them. The queries forward to the reader or queue when one exists and give 0
 * otherwise. open must come before start, because the reader's constructor reads the device's
 * characteristics.
 */
#include "acquisition/TCOMSourceV2.h"

#include "acquisition/TCOMSourceBuffer.h"
#include "acquisition/TCOMSourceReader.h"
#include "acquisition/TPacemakerBuffer.h"

TCOMSourceV2::TCOMSourceV2() : TCOMSourceV2(TCOMErgoDeviceV2::Timing{}) {}

TCOMSourceV2::TCOMSourceV2(TCOMErgoDeviceV2::Timing timing)
    : device_(std::make_unique<TCOMErgoDeviceV2>(timing))
{
}

TCOMSourceV2::~TCOMSourceV2()
{
    stop();
    // Destroying the device closes its port and gives back comLock, and this happens only after
    // the reader that used the device is gone.
    device_.reset();
}

bool TCOMSourceV2::open(const char* port)
{
    const bool opened = device_->open(port);
    // Copied even after a failed open, so the values are the device's defaults when no open has
    // succeeded.
    device_->getCharacteristics(unit_);
    return opened;
}

void TCOMSourceV2::start()
{
    std::lock_guard guard(lock_);
    // A second start while a run exists does nothing.
    if (reader_ || buffer_)
        return;
    auto buffer = std::make_unique<TCOMSourceBuffer>();
    auto pacemaker = std::make_unique<TPacemakerBuffer>();
    // If the reader's constructor throws, the new queues are freed and the members stay empty, so
    // the source remains stopped.
    auto reader = std::make_unique<TCOMSourceReader>(buffer.get(), device_.get(), pacemaker.get());
    reader->setRequestedGroup(group_);
    buffer_ = std::move(buffer);
    pacemaker_ = std::move(pacemaker);
    reader_ = std::move(reader);
    // Resumed only after all three members are set, so the queries can already see them.
    reader_->resume();
}

bool TCOMSourceV2::isRunning()
{
    std::lock_guard guard(lock_);
    return reader_ != nullptr;
}

int TCOMSourceV2::getAvailableBytes()
{
    std::lock_guard guard(lock_);
    return buffer_ ? buffer_->getSize() : 0;
}

int TCOMSourceV2::read(char* destination, int count)
{
    std::lock_guard guard(lock_);
    return buffer_ ? buffer_->read(destination, count) : 0;
}

int TCOMSourceV2::getPacemakerPulse()
{
    std::lock_guard guard(lock_);
    return pacemaker_ ? pacemaker_->pop() : 0;
}

void TCOMSourceV2::restoreBaseline()
{
    std::lock_guard guard(lock_);
    if (reader_)
        reader_->requestBaselineRestore();
}

void TCOMSourceV2::setGroup(int group)
{
    std::lock_guard guard(lock_);
    group_ = group;
    if (reader_)
        reader_->setRequestedGroup(group);
}

int TCOMSourceV2::getGroup()
{
    std::lock_guard guard(lock_);
    return group_;
}

void TCOMSourceV2::abort()
{
    std::lock_guard guard(lock_);
    if (reader_)
        reader_->abort();
}

int TCOMSourceV2::getReaderError()
{
    std::lock_guard guard(lock_);
    return reader_ ? reader_->getErrorCode() : 0;
}

bool TCOMSourceV2::stop()
{
    std::lock_guard stopping(stopLock_);
    TCOMSourceReader* reader = nullptr;
    {
        std::lock_guard guard(lock_);
        if (!reader_ || !buffer_)
            return true;
        reader = reader_.get();
        // terminate is called under lock_, and the lock is released before waitFor so other calls
        // are not blocked while the reader finishes.
        reader->terminate();
    }
    // The reader sends the stop command and checks the counts before it ends;
    // the lock stays free meanwhile for the group and error questions.
    reader->waitFor();
    std::lock_guard guard(lock_);
    // A nonzero error code from any abort, including a failed count check at the stop, makes stop
    // return false.
    const int error = reader_->getErrorCode();
    reader_.reset();
    buffer_.reset();
    pacemaker_.reset();
    return error == 0;
}
