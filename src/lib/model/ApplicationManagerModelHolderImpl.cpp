#include "model/ApplicationManagerModelHolderImpl.h"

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

quint64 ApplicationManagerModelHolderImpl::nextGeneration()
{
    return ++m_lastGeneration;
}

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
    return model;
}
