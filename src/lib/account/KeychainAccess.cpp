/*
 * Puts a mutex-guarded cache in front of a secret store that answers later. Requests arrive as
 * signals and are handled on this object's thread: a write changes the cache first and then goes
 * to the store, while a read fills the cache from the store's callback. Counters per key tell a
 * read that its key was written after it began, and tell a waiting worker that a read has ended.
 * Requests from other threads are queued, so this object's thread must run its event loop.
 */
#include "account/KeychainAccess.h"

#include "account/QtKeychainSecretStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QThread>

namespace {

const QString KEYCHAIN_SERVICE = QStringLiteral("Ambrel");

} // namespace

// m_ownStore is declared before m_store and so is initialized first, which makes the pointer taken
// from it valid.
KeychainAccess::KeychainAccess(QObject* parent)
    : QObject(parent)
    , m_ownStore(std::make_unique<QtKeychainSecretStore>())
    , m_store(m_ownStore.get())
{
    connectRequests();
}

KeychainAccess::KeychainAccess(QObject* parent, SecretStore* store)
    : QObject(parent)
    , m_store(store)
{
    connectRequests();
}

// Defined here because the header only forward-declares SecretStore, and unique_ptr needs the
// complete type to delete it.
KeychainAccess::~KeychainAccess() = default;

void KeychainAccess::connectRequests()
{
    // The default connection type calls the slot directly when the signal is emitted on this
    // object's thread and queues it otherwise.
    connect(this, &KeychainAccess::writeToKeychain, this, &KeychainAccess::doWriteToKeychain);
    connect(this, &KeychainAccess::writeJsonToKeychain, this, [this](const QString& key, const QJsonObject& secret) {
        doWriteToKeychain(key, QString::fromUtf8(QJsonDocument(secret).toJson(QJsonDocument::Compact)));
    });
    connect(this, &KeychainAccess::fetchFromKeychain, this, &KeychainAccess::doReadFromKeychain);
    // A reset leaves an empty text in the cache, so later lookups return that without a new read.
    connect(this, &KeychainAccess::resetInKeychain, this, [this](const QString& key) { doWriteToKeychain(key, QString()); });
}

// Only reports the wrong thread, with the caller's line; the callers here ignore the result and
// carry on.
bool KeychainAccess::checkMainThread(int line) const
{
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        return true;
    qCritical() << "Assertion: called from non-main thread" << __FILE__ << line;
    return false;
}

QString KeychainAccess::getOrFetchFromKeychain(const QString& key)
{
    {
        QMutexLocker lock(&m_cacheMutex);
        const auto cached = m_cache.constFind(key);
        if (cached != m_cache.constEnd())
            return cached.value();
    }
    // Emitted after the lock is released: on this object's thread the read starts inside this call
    // and takes the same non-recursive mutex, which would deadlock.
    emit fetchFromKeychain(key);
    return QString();
}

void KeychainAccess::doReadFromKeychain(const QString& key)
{
    checkMainThread(__LINE__);
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_cacheMutex);
        generation = m_writeGenerations.value(key);
    }
    m_store->read(KEYCHAIN_SERVICE, key, this, [this, key, generation](const Result<std::optional<QString>>& result) {
        QMutexLocker lock(&m_cacheMutex);
        // QMutexLocker tests the mutex's address for null, so the analyzer takes this for null on one branch.
        ++m_readsFinished[key]; // NOLINT(clang-analyzer-core.CallAndMessage)
        if (!result.ok || !result.value.has_value()) {
            const QString error = !result.ok ? result.error : QStringLiteral("Entry not found");
            qInfo() << "Failed to read" << key << "from keychain" << error;
            // An empty text records that the entry does not exist, which readAndWait tells apart
            // from a real failure. The cache stays as it was in both cases.
            m_readFailures.insert(key, !result.ok ? error : QString());
        } else {
            qInfo() << "Reading" << key << "from keychain";
            m_readFailures.remove(key);
            // If the read began at generation 3 and a write has since made it 4, the value just
            // read is older than the cached one and is dropped.
            if (m_writeGenerations.value(key) == generation)
                m_cache.insert(key, *result.value);
        }
        // Wakes all waiters, since workers waiting for different keys share this one condition.
        m_readFinished.wakeAll();
    });
}

void KeychainAccess::doWriteToKeychain(const QString& key, const QString& value)
{
    checkMainThread(__LINE__);
    {
        QMutexLocker lock(&m_cacheMutex);
        // The value and its generation change under one lock, so a read's callback cannot see one
        // without the other.
        m_cache.insert(key, value);
        ++m_writeGenerations[key];
    }
    startWrite(key, value);
}

void KeychainAccess::writeJsonNow(const QString& key, const QJsonObject& value)
{
    const QString text = QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact));
    {
        QMutexLocker lock(&m_cacheMutex);
        m_cache.insert(key, text);
        ++m_writeGenerations[key];
    }
    // The lambda holds its own copies of key and text, because a queued call may run after the
    // caller's references are gone.
    QMetaObject::invokeMethod(
        this, [this, key, text] { startWrite(key, text); }, Qt::AutoConnection);
}

// Writes reach the keychain in the order they were requested.
void KeychainAccess::startWrite(const QString& key, const QString& value)
{
    checkMainThread(__LINE__);
    m_store->write(KEYCHAIN_SERVICE, key, value, this, [key](const Result<void>& result) {
        if (!result.ok) {
            qWarning() << "Failed to storekey" << key << result.error;
            return;
        }
        qInfo() << "Saved " << key << " to keychain";
    });
}

Result<std::optional<QString>> KeychainAccess::readAndWait(const QString& key, int timeoutMs)
{
    // Reads finish on this object's thread: waiting there would only time out.
    if (QThread::currentThread() == thread())
        return errorResult(QStringLiteral("The keychain cannot be waited for on its own thread"));
    QMutexLocker lock(&m_cacheMutex);
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.constEnd())
        return valueResult(std::optional<QString>(cached.value()));
    // Counted before the request, so that a read which finishes while the mutex is released below
    // is still noticed.
    const quint64 finishedBefore = m_readsFinished.value(key);
    lock.unlock();
    emit fetchFromKeychain(key);
    lock.relock();
    QDeadlineTimer deadline(timeoutMs);
    // A wake may concern another key, so both conditions are tested again each time. The deadline
    // is a fixed point in time, so repeated waits do not extend the timeout.
    while (!m_cache.contains(key) && m_readsFinished.value(key) == finishedBefore) {
        if (!m_readFinished.wait(&m_cacheMutex, deadline))
            break;
    }
    // The cache is checked before the timeout, so a value that is there by now counts even if the
    // wait ran out.
    const auto value = m_cache.constFind(key);
    if (value != m_cache.constEnd())
        return valueResult(std::optional<QString>(value.value()));
    if (m_readsFinished.value(key) == finishedBefore)
        return errorResult(QStringLiteral("The keychain did not answer in time"));
    const QString failure = m_readFailures.value(key);
    if (!failure.isEmpty())
        return errorResult(failure);
    return valueResult(std::optional<QString>());
}
