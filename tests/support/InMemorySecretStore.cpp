/*
 * Keeps secrets in a map under a service and key pair and answers through queued calls to the
 * caller's context. One mutex guards the map, the failure text, the counters and the held reads,
 * so a test can inspect or change them from a thread other than the caller's. A read settles its
 * result when it is asked for; holdReads() only delays the delivery until releaseReads().
 */
#include "support/InMemorySecretStore.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>

void InMemorySecretStore::read(const QString& service, const QString& key, QObject* context, ReadDone done)
{
    QMutexLocker lock(&m_mutex);
    ++m_reads;
    Result<std::optional<QString>> result = errorResult(m_failure);
    if (m_failure.isEmpty()) {
        const auto entry = m_secrets.constFind(qMakePair(service, key));
        // A missing entry is a success without a value, not an error.
        result = valueResult(entry == m_secrets.constEnd() ? std::optional<QString>() : std::optional<QString>(entry.value()));
    }
    // The context may be destroyed before the release, so it is held through a QPointer and its
    // answer is then dropped.
    if (m_readsHeld) {
        // Answered with what the entry held when it was asked for, as a slow
        // keychain would.
        m_heldReads.append([context = QPointer<QObject>(context), done, result] {
            if (context)
                QMetaObject::invokeMethod(
                    context, [done, result]() { done(result); }, Qt::QueuedConnection);
        });
        return;
    }
    // Queued even within one thread: done never runs inside this call, nor with the mutex held.
    QMetaObject::invokeMethod(
        context, [done, result]() { done(result); }, Qt::QueuedConnection);
}

void InMemorySecretStore::write(const QString& service, const QString& key, const QString& secret, QObject* context, WriteDone done)
{
    QMutexLocker lock(&m_mutex);
    // Counted before the outcome is known, so failed writes count too.
    ++m_writes;
    Result<void> result;
    if (m_failure.isEmpty())
        m_secrets.insert(qMakePair(service, key), secret);
    else
        result = errorResult(m_failure);
    QMetaObject::invokeMethod(
        context, [done, result]() { done(result); }, Qt::QueuedConnection);
}

std::optional<QString> InMemorySecretStore::secret(const QString& service, const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto entry = m_secrets.constFind(qMakePair(service, key));
    if (entry == m_secrets.constEnd())
        return std::nullopt;
    return entry.value();
}

void InMemorySecretStore::setSecret(const QString& service, const QString& key, const QString& secret)
{
    QMutexLocker lock(&m_mutex);
    m_secrets.insert(qMakePair(service, key), secret);
}

void InMemorySecretStore::setFailure(const QString& error)
{
    QMutexLocker lock(&m_mutex);
    m_failure = error;
}

int InMemorySecretStore::readCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_reads;
}

int InMemorySecretStore::writeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_writes;
}

void InMemorySecretStore::holdReads()
{
    QMutexLocker lock(&m_mutex);
    m_readsHeld = true;
}

void InMemorySecretStore::releaseReads()
{
    QList<std::function<void()>> held;
    {
        QMutexLocker lock(&m_mutex);
        m_readsHeld = false;
        held.swap(m_heldReads);
    }
    // Posted in the order asked and outside the lock; a read that arrives meanwhile finds the hold
    // lifted and is posted directly.
    for (const auto& answer : held)
        answer();
}
