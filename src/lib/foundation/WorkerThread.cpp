#include "foundation/WorkerThread.h"

#include <atomic>

namespace {

std::atomic<int> running { 0 };

} // namespace

int WorkerThread::runningTasks() { return running.load(); }

void WorkerThread::runInThread(const std::function<void()>& task)
{
    ++running;
    auto* thread = new WorkerThread(task);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

WorkerThread::WorkerThread(const std::function<void()>& task)
    : QThread(nullptr)
    , m_task(task)
{
}

void WorkerThread::run()
{
    m_task();
    --running;
}
