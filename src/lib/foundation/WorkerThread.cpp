#include "foundation/WorkerThread.h"

void WorkerThread::runInThread(const std::function<void()>& task)
{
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
}
