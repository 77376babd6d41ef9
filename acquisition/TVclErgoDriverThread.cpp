#include "acquisition/TVclErgoDriverThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include <libintl.h>

#include "acquisition/TSource.h"
#include "platform/MainThreadDispatcher.h"
#include "signal/TSignal.h"

TVclErgoDriverThread::TVclErgoDriverThread(TSource* source, TSignal* signal, std::atomic<std::uint8_t>* masks)
    : source_(source), signal_(signal), masks_(masks)
{
}

TVclErgoDriverThread::~TVclErgoDriverThread()
{
    terminate();
    waitFor(Wait::RunHandOvers);
}

TSource* TVclErgoDriverThread::detachSource()
{
    TSource* source = source_;
    source_ = nullptr;
    return source;
}

void TVclErgoDriverThread::handOver(const std::function<void()>& call)
{
    MainThreadDispatcher::instance().invoke([&] {
        ++handOverDepth_;
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{handOverDepth_};
        call();
    });
}

void TVclErgoDriverThread::blankMaskedChannels(int frames, int frameSize)
{
    const int channels = signal_->getChannelCount();
    for (int c = 0; c < channels; ++c) {
        if (masks_[c].load() == 0)
            continue;
        for (int i = 0; i < frames; ++i)
            std::memset(buffer_.data() + c * 2 + i * frameSize, 0, 2);
    }
}

bool TVclErgoDriverThread::sourceStillRunning()
{
    std::lock_guard guard(lock_);
    return source_ != nullptr && source_->isRunning() && !lost_;
}

bool TVclErgoDriverThread::sourceHasFrames(int frameSize)
{
    std::lock_guard guard(lock_);
    return source_ != nullptr && !lost_ && source_->getAvailableBytes() >= frameSize;
}

void TVclErgoDriverThread::execute()
{
    try {
        run();
    } catch (const std::exception& error) {
        errorText_ = std::string("Error: ") + error.what();
        handOver([this] {
            if (targets_.error)
                targets_.error(errorText_.c_str());
        });
    } catch (...) {
        errorText_ = dgettext("default", "Error no especificado de la aplicación");
        handOver([this] {
            if (targets_.error)
                targets_.error(errorText_.c_str());
        });
    }
    std::vector<char>().swap(buffer_);
}

void TVclErgoDriverThread::run()
{
    const int frameSize = signal_->getChannelCount() * signal_->getBitsPerSample() / 8;
    int sampleRate = 0;
    {
        std::lock_guard guard(lock_);
        if (source_ == nullptr)
            return;
        sampleRate = source_->getSampleRate();
    }
    const int threshold = sampleRate / 15;
    const int maximum = sampleRate;
    buffer_.assign(static_cast<std::size_t>(maximum) * static_cast<std::size_t>(frameSize), 0);
    lost_ = false;
    baselineRestore_.store(false);

    {
        // Under the lock, so a stop on the main thread cannot slip between and
        // leave a reader started on a source it has already stopped.
        std::lock_guard guard(lock_);
        if (source_ == nullptr)
            return;
        source_->start();
    }

    do {
        std::vector<int> pulses;
        bool pulled = false;
        {
            std::lock_guard guard(lock_);
            if (source_ == nullptr)
                break;
            // The error is read before the count: frames that reached the
            // queue before the reader failed are all counted below, and they
            // are pulled into the signal before the loss is reported.
            const bool readerFailed = source_->getReaderError() != 0;
            int frames = source_->getAvailableBytes() / frameSize;
            if (frames > threshold || (readerFailed && frames > 0)) {
                frames = std::min(frames, maximum);
                const int wanted = frames * frameSize;
                std::memset(buffer_.data(), 0, static_cast<std::size_t>(wanted));
                got_ = source_->read(buffer_.data(), wanted);
                // Only whole frames go into the signal; a short read means
                // the source failed, after what it did deliver is kept.
                const int whole = std::max(got_, 0) / frameSize;
                got_ = whole * frameSize;
                if (whole < frames)
                    lost_ = true;
                if (whole > 0) {
                    framesHeld_.store(whole);
                    blankMaskedChannels(whole, frameSize);
                    if (baselineRestore_.exchange(false))
                        source_->restoreBaseline();
                    while ((pulse_ = source_->getPacemakerPulse()) != 0)
                        pulses.push_back(pulse_);
                    pulled = true;
                }
            }
            // A failed reader delivers nothing more: the loss is reported
            // once the frames it queued before failing are all pulled.
            if (readerFailed && source_->getAvailableBytes() < frameSize)
                lost_ = true;
        }
        if (pulled) {
            for (int pulse : pulses)
                handOver([&] {
                    if (targets_.pacemakerPulse)
                        targets_.pacemakerPulse(pulse);
                });
            // The block already pulled goes into the signal even when the
            // driver has meanwhile been stopped.
            handOver([&] {
                signal_->appendData(buffer_.data(), got_);
                framesHeld_.store(0);
            });
            handOver([&] {
                if (targets_.data)
                    targets_.data();
            });
        } else if (!lost_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (lost_)
            break;
    } while (!isTerminated() && (sourceStillRunning() || sourceHasFrames(frameSize)));

    if (isTerminated())
        return;
    bool stillHasSource = false;
    bool running = false;
    {
        std::lock_guard guard(lock_);
        stillHasSource = source_ != nullptr;
        running = stillHasSource && source_->isRunning();
    }
    if (!stillHasSource)
        return;
    if (!running || lost_)
        handOver([this] {
            if (targets_.communicationLost)
                targets_.communicationLost();
        });
    // The driver's stop on the main thread may have detached the source while
    // the loss was being reported: only one of the two stops it.
    std::lock_guard guard(lock_);
    if (source_ != nullptr && !isTerminated())
        detachSource()->stop();
}
