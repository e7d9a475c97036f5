// Linked into the test programs of a ThreadSanitizer build only. Qt itself is
// not instrumented: its mutexes, read-write locks, semaphores and thread
// joins synchronise through futexes and atomics the sanitizer never sees, and
// so does the queue that carries events and queued calls across threads.
// Without the edges below every value handed over through them would be
// reported as a race. The wrappers replace the Qt functions that the
// instrumented code calls, tell the sanitizer about the synchronisation, and
// call the real function.
//
// Queued calls and events: the emission or post of any of them happens
// before the delivery of every event after it (one edge for all, since the
// event queue's own locks are inside Qt). This is coarser than the real
// order: a race on a value passed through a queued call is only found while
// no other emission comes between.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>
#include <QThreadStorage>
#include <QWaitCondition>

#include <dlfcn.h>

extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
}

struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject* caller, int signalOrMethodIndex, void** argv);
    using EndCallback = void (*)(QObject* caller, int signalOrMethodIndex);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
Q_CORE_EXPORT void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

namespace {

char eventQueue;

template <typename Function> Function real(const char* name) { return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name)); }

// A thread's end deletes the objects it deleted later after its finished
// signal, then its thread storage, then wakes the threads waiting for it.
// Storage of every thread that emits is dropped there, and marks that point.
struct ThreadEndMarker {
    ~ThreadEndMarker() { __tsan_release(&eventQueue); }
};

void markThreadEnd()
{
    static auto* markers = new QThreadStorage<ThreadEndMarker*>();
    if (!markers->hasLocalData())
        markers->setLocalData(new ThreadEndMarker());
}

void emitted(QObject*, int, void**)
{
    markThreadEnd();
    __tsan_release(&eventQueue);
}

void emittedEnd(QObject*, int) { __tsan_release(&eventQueue); }

bool delivering(void**)
{
    __tsan_acquire(&eventQueue);
    return false;
}

// Installed before main(): the first events and emissions are covered too.
[[maybe_unused]] const bool installed = [] {
    // The end of an emission counts too: a queued connection reads the
    // sender and copies the arguments after the emission began.
    static QSignalSpyCallbackSet callbacks { &emitted, nullptr, &emittedEnd, nullptr };
    qt_register_signal_spy_callbacks(&callbacks);
    QInternal::registerCallback(QInternal::EventNotifyCallback, &delivering);
    return true;
}();

} // namespace

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    static const auto function = real<void (*)(QObject*, QEvent*, int)>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(&eventQueue);
    function(receiver, event, priority);
}

void QObject::deleteLater()
{
    static const auto function = real<void (*)(QObject*)>("_ZN7QObject11deleteLaterEv");
    __tsan_release(&eventQueue);
    function(this);
}

namespace {

char slotCallsEnded;

// A queued call's slot object is shared by the caller and the event that
// carries it, and the last of the two to let go deletes it: on either thread,
// after a reference count inside Qt. A blocking queued call also returns only
// once its slot ran, on a semaphore inside Qt. This wrapper runs the caller's
// slot and marks its end, which happens before both the deletion and the
// return of a blocking call.
class SlotMarkingItsEnd : public QtPrivate::QSlotObjectBase {
public:
    explicit SlotMarkingItsEnd(QtPrivate::QSlotObjectBase* slot)
        : QSlotObjectBase(&impl)
        , m_slot(slot)
    {
    }

private:
    static void impl(int which, QSlotObjectBase* base, QObject* receiver, void** arguments, bool* result)
    {
        auto* self = static_cast<SlotMarkingItsEnd*>(base);
        switch (which) {
        case Destroy:
            __tsan_acquire(&slotCallsEnded);
            self->m_slot->destroyIfLastRef();
            delete self;
            break;
        case Call:
            self->m_slot->call(receiver, arguments);
            __tsan_release(&slotCallsEnded);
            break;
        case Compare:
            *result = self->m_slot->compare(arguments);
            break;
        }
    }

    QtPrivate::QSlotObjectBase* m_slot;
};

} // namespace

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret)
{
    static const auto function = real<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    auto* marking = new SlotMarkingItsEnd(slot);
    __tsan_release(&eventQueue);
    const bool invoked = function(object, marking, type, ret);
    if (type == Qt::BlockingQueuedConnection)
        __tsan_acquire(&slotCallsEnded);
    return invoked;
}

// A connection to a functor or member function keeps its slot object the
// same way: an emission through a queued connection shares it with the event,
// and a disconnection (or the end of the sender) lets the connection's share
// go later, on whichever thread cleans up the sender's orphaned connections.
QMetaObject::Connection QObject::connectImpl(const QObject* sender, void** signal, const QObject* receiver, void** slot,
    QtPrivate::QSlotObjectBase* slotObject, Qt::ConnectionType type, const int* types, const QMetaObject* senderMetaObject)
{
    static const auto function = real<QMetaObject::Connection (*)(
        const QObject*, void**, const QObject*, void**, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, const int*, const QMetaObject*)>(
        "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
    QtPrivate::QSlotObjectBase* marking = slotObject ? new SlotMarkingItsEnd(slotObject) : nullptr;
    return function(sender, signal, receiver, slot, marking, type, types, senderMetaObject);
}

// The uncontended paths of QBasicMutex are inline atomics on the mutex's
// address, which the sanitizer sees; the contended ones are here.
void QBasicMutex::lockInternal() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto function = real<void (*)(QBasicMutex*)>("_ZN11QBasicMutex12lockInternalEv");
    function(this);
    __tsan_acquire(this);
}

bool QBasicMutex::lockInternal(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto function = real<bool (*)(QBasicMutex*, int)>("_ZN11QBasicMutex12lockInternalEi");
    const bool locked = function(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QBasicMutex::unlockInternal() noexcept
{
    static const auto function = real<void (*)(QBasicMutex*)>("_ZN11QBasicMutex14unlockInternalEv");
    __tsan_release(this);
    function(this);
}

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto function = real<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
    function(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto function = real<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = function(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const auto function = real<void (*)(QMutex*)>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    function(this);
}

void QReadWriteLock::lockForRead()
{
    static const auto function = real<void (*)(QReadWriteLock*)>("_ZN14QReadWriteLock11lockForReadEv");
    function(this);
    __tsan_acquire(this);
}

void QReadWriteLock::lockForWrite()
{
    static const auto function = real<void (*)(QReadWriteLock*)>("_ZN14QReadWriteLock12lockForWriteEv");
    function(this);
    __tsan_acquire(this);
}

bool QReadWriteLock::tryLockForRead()
{
    static const auto function = real<bool (*)(QReadWriteLock*)>("_ZN14QReadWriteLock14tryLockForReadEv");
    const bool locked = function(this);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

bool QReadWriteLock::tryLockForRead(int timeout)
{
    static const auto function = real<bool (*)(QReadWriteLock*, int)>("_ZN14QReadWriteLock14tryLockForReadEi");
    const bool locked = function(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

bool QReadWriteLock::tryLockForWrite()
{
    static const auto function = real<bool (*)(QReadWriteLock*)>("_ZN14QReadWriteLock15tryLockForWriteEv");
    const bool locked = function(this);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

bool QReadWriteLock::tryLockForWrite(int timeout)
{
    static const auto function = real<bool (*)(QReadWriteLock*, int)>("_ZN14QReadWriteLock15tryLockForWriteEi");
    const bool locked = function(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QReadWriteLock::unlock()
{
    static const auto function = real<void (*)(QReadWriteLock*)>("_ZN14QReadWriteLock6unlockEv");
    __tsan_release(this);
    function(this);
}

// A wait gives the lock up and takes it again inside Qt.
bool QWaitCondition::wait(QMutex* lockedMutex, QDeadlineTimer deadline)
{
    static const auto function
        = real<bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer)>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(lockedMutex);
    const bool woken = function(this, lockedMutex, deadline);
    __tsan_acquire(lockedMutex);
    return woken;
}

bool QWaitCondition::wait(QMutex* lockedMutex, unsigned long time)
{
    static const auto function = real<bool (*)(QWaitCondition*, QMutex*, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(lockedMutex);
    const bool woken = function(this, lockedMutex, time);
    __tsan_acquire(lockedMutex);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lockedReadWriteLock, QDeadlineTimer deadline)
{
    static const auto function
        = real<bool (*)(QWaitCondition*, QReadWriteLock*, QDeadlineTimer)>("_ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer");
    __tsan_release(lockedReadWriteLock);
    const bool woken = function(this, lockedReadWriteLock, deadline);
    __tsan_acquire(lockedReadWriteLock);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lockedReadWriteLock, unsigned long time)
{
    static const auto function
        = real<bool (*)(QWaitCondition*, QReadWriteLock*, unsigned long)>("_ZN14QWaitCondition4waitEP14QReadWriteLockm");
    __tsan_release(lockedReadWriteLock);
    const bool woken = function(this, lockedReadWriteLock, time);
    __tsan_acquire(lockedReadWriteLock);
    return woken;
}

void QSemaphore::acquire(int n)
{
    static const auto function = real<void (*)(QSemaphore*, int)>("_ZN10QSemaphore7acquireEi");
    function(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    static const auto function = real<bool (*)(QSemaphore*, int)>("_ZN10QSemaphore10tryAcquireEi");
    const bool acquired = function(this, n);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    static const auto function = real<bool (*)(QSemaphore*, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    const bool acquired = function(this, n, timeout);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

void QSemaphore::release(int n)
{
    static const auto function = real<void (*)(QSemaphore*, int)>("_ZN10QSemaphore7releaseEi");
    __tsan_release(this);
    function(this, n);
}

// A thread's end (its finished signal, the last emission it makes) happens
// before the return of a wait for it.
bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto function = real<bool (*)(QThread*, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = function(this, deadline);
    if (ended)
        __tsan_acquire(&eventQueue);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    static const auto function = real<bool (*)(QThread*, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = function(this, time);
    if (ended)
        __tsan_acquire(&eventQueue);
    return ended;
}

// The same edge for a thread seen to have finished.
bool QThread::isFinished() const
{
    static const auto function = real<bool (*)(const QThread*)>("_ZNK7QThread10isFinishedEv");
    const bool finished = function(this);
    if (finished)
        __tsan_acquire(&eventQueue);
    return finished;
}
