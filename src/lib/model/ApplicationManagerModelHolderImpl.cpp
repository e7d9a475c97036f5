#include "model/ApplicationManagerModelHolderImpl.h"

#include "foundation/FreedMemory.h"
#include "foundation/WorkerThread.h"
#include "model/ApplicationManagerModel.h"

#include <QReadLocker>
#include <QWriteLocker>

ApplicationManagerModelHolderImpl::ApplicationManagerModelHolderImpl() = default;

ApplicationManagerModel ApplicationManagerModelHolderImpl::modelCopy()
{
    QReadLocker read(&m_lock);
    if (m_model.isNull())
        return ApplicationManagerModel({}, {}, {});
    return *m_model;
}

quint64 ApplicationManagerModelHolderImpl::nextGeneration() { return ++m_lastGeneration; }

ApplicationManagerModel ApplicationManagerModelHolderImpl::storeModel(const ApplicationManagerModel& model, quint64 generation)
{
    // Copied outside the lock; the replaced model is released outside it too.
    QSharedPointer<const ApplicationManagerModel> candidate(new ApplicationManagerModel(model));
    QWriteLocker write(&m_lock);
    if (generation <= m_storedGeneration) {
        const QSharedPointer<const ApplicationManagerModel> newer = m_model;
        write.unlock();
        return *newer;
    }
    m_model.swap(candidate);
    m_storedGeneration = generation;
    write.unlock();
    // The replaced model may hold the last references to a whole feed's
    // entries: they are freed on a thread of their own, so that the rebuild
    // is announced and its model sent to the page meanwhile.
    // The task holds the one reference, so that no copy of it frees the
    // model on this thread. What the change freed (that model, the entries
    // a refresh brought, the workers' passing copies) goes back to the
    // system then, when the process grew by much since memory was last
    // handed back: at tens of thousands of builds it is
    // hundreds of MiB, which the allocator would otherwise keep, each
    // worker's arena apart. The few tens of MiB of a feed of a few thousand
    // builds stay for reuse: handing them back would cost every change the
    // page faults of taking them again.
    if (!candidate.isNull()) {
        auto* replaced = new QSharedPointer<const ApplicationManagerModel>(std::move(candidate));
        WorkerThread::runInThread([replaced] {
            delete replaced;
            constexpr size_t KEPT_GROWTH_BYTES = size_t(128) << 20;
            FreedMemory::releaseAbove(KEPT_GROWTH_BYTES);
        });
    }
    return model;
}
