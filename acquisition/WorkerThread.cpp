#include "acquisition/WorkerThread.h"

#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/MainThreadDispatcher.h"

WorkerThread::~WorkerThread()
{
    terminate();
    if (thread_.joinable())
        thread_.join();
}

void WorkerThread::resume()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { execute(); });
}

void WorkerThread::waitFor(Wait how)
{
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
        return;
    if (how == Wait::RunHandOvers)
        MainThreadDispatcher::instance().joinWhilePumping(thread_);
    else
        thread_.join();
}

void WorkerThread::raisePriority()
{
    // A lower nice value for this thread alone; unprivileged users may not
    // lower it, and then the thread runs at normal priority.
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, self, nice - 1);
}
