#include "account/QtKeychainSecretStore.h"

#include <QObject>

#include <qt5keychain/keychain.h>

namespace {

// A job has no parent and deletes itself once finished: the keychain
// library's answer reaches the job even when it comes after the asker is
// gone (it does not cancel a pending request when a job is deleted, and would
// answer a freed one). The answer reaches the asker only while the context lives.
void prepare(QKeychain::Job* job, const QString& key)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
}

} // namespace

void QtKeychainSecretStore::read(const QString& service, const QString& key, QObject* context, ReadDone done)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    prepare(job, key);
    QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job* finished) {
        if (finished->error() == QKeychain::EntryNotFound) {
            done(valueResult(std::optional<QString>()));
            return;
        }
        if (finished->error() != QKeychain::NoError) {
            done(errorResult(finished->errorString()));
            return;
        }
        done(valueResult(std::optional<QString>(static_cast<QKeychain::ReadPasswordJob*>(finished)->textData())));
    });
    job->start();
}

void QtKeychainSecretStore::write(const QString& service, const QString& key, const QString& secret, QObject* context, WriteDone done)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    prepare(job, key);
    job->setTextData(secret);
    QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job* finished) {
        if (finished->error() != QKeychain::NoError) {
            done(errorResult(finished->errorString()));
            return;
        }
        done(valueResult());
    });
    job->start();
}
