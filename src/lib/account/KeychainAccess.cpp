#include "account/KeychainAccess.h"

#include "account/QtKeychainSecretStore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QThread>

namespace {

const QString KEYCHAIN_SERVICE = QStringLiteral("Ambrel");

} // namespace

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

KeychainAccess::~KeychainAccess() = default;

void KeychainAccess::connectRequests()
{
    connect(this, &KeychainAccess::writeToKeychain, this, &KeychainAccess::doWriteToKeychain);
    connect(this, &KeychainAccess::writeJsonToKeychain, this, [this](QString key, QJsonObject secret) {
        doWriteToKeychain(key, QString::fromUtf8(QJsonDocument(secret).toJson(QJsonDocument::Compact)));
    });
    connect(this, &KeychainAccess::fetchFromKeychain, this, &KeychainAccess::doReadFromKeychain);
    connect(this, &KeychainAccess::resetInKeychain, this, [this](QString key) { doWriteToKeychain(key, QString()); });
}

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
    emit fetchFromKeychain(key);
    return QString();
}

void KeychainAccess::doReadFromKeychain(QString key)
{
    checkMainThread(__LINE__);
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_cacheMutex);
        generation = m_writeGenerations.value(key);
    }
    m_store->read(KEYCHAIN_SERVICE, key, this, [this, key, generation](const Result<QString>& result) {
        if (result.isError()) {
            qInfo() << "Failed to read" << key << "from keychain" << result.error;
            return;
        }
        qInfo() << "Reading" << key << "from keychain";
        QMutexLocker lock(&m_cacheMutex);
        if (m_writeGenerations.value(key) == generation)
            m_cache.insert(key, result.value);
    });
}

void KeychainAccess::doWriteToKeychain(QString key, QString value)
{
    checkMainThread(__LINE__);
    {
        QMutexLocker lock(&m_cacheMutex);
        m_cache.insert(key, value);
        ++m_writeGenerations[key];
    }
    m_store->write(KEYCHAIN_SERVICE, key, value, this, [key](const Result<void>& result) {
        if (result.isError()) {
            qWarning() << "Failed to storekey" << key << result.error;
            return;
        }
        qInfo() << "Saved " << key << " to keychain";
    });
}
