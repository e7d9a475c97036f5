#pragma once

#include "model/ApplicationManagerModelHolder.h"

#include <QReadWriteLock>
#include <QSharedPointer>

#include <atomic>

// Keeps the one current model. Rebuilds may overlap, so each takes a
// generation number when it gathers its inputs, and a model is stored only
// when it was gathered after the stored one: a slow rebuild of older inputs
// never replaces the model of a newer one.
class ApplicationManagerModelHolderImpl final : public ApplicationManagerModelHolder {
public:
    ApplicationManagerModelHolderImpl();

    ApplicationManagerModel modelCopy() override;

    // A number greater than every number handed out before.
    quint64 nextGeneration();
    // Stores model unless a model of a later generation is stored already;
    // answers the model stored after the call.
    ApplicationManagerModel storeModel(const ApplicationManagerModel& model, quint64 generation);

private:
    QReadWriteLock m_lock;
    QSharedPointer<const ApplicationManagerModel> m_model;
    quint64 m_storedGeneration = 0;
    std::atomic<quint64> m_lastGeneration { 0 };
};
