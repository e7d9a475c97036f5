#include "foundation/ThreadStarter.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {

struct Starter {
    QMutex mutex;
    ThreadStarter::Start start = &ThreadStarter::startForReal;
};

// Never destroyed: threads may start while the static destructors run.
Starter& starter()
{
    static auto* starter = new Starter();
    return *starter;
}

} // namespace

bool ThreadStarter::start(QThread& thread)
{
    Start start;
    {
        QMutexLocker lock(&starter().mutex);
        start = starter().start;
    }
    return start(thread);
}

ThreadStarter::Start ThreadStarter::replace(Start start)
{
    QMutexLocker lock(&starter().mutex);
    std::swap(starter().start, start);
    return start;
}

bool ThreadStarter::startForReal(QThread& thread)
{
    thread.start(QThread::InheritPriority);
    // A refused start leaves the thread neither running nor finished; one
    // that started may have finished already.
    return thread.isRunning() || thread.isFinished();
}
