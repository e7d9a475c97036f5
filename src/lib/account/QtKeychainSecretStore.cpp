#include "account/QtKeychainSecretStore.h"

#include <QObject>

#include <qt5keychain/keychain.h>

namespace {

// Jobs are children of the context and delete themselves once finished.
void prepare(QKeychain::Job* job, const QString& key)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
}

} // namespace

void QtKeychainSecretStore::read(const QString& service, const QString& key, QObject* context, ReadDone done)
{
    auto* job = new QKeychain::ReadPasswordJob(service, context);
    prepare(job, key);
    QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job* finished) {
        if (finished->error() == QKeychain::EntryNotFound) {
            done(valueResult(Option<QString>()));
            return;
        }
        if (finished->error() != QKeychain::NoError) {
            done(errorResult(finished->errorString()));
            return;
        }
        done(valueResult(Option<QString>(static_cast<QKeychain::ReadPasswordJob*>(finished)->textData())));
    });
    job->start();
}

void QtKeychainSecretStore::write(const QString& service, const QString& key, const QString& secret, QObject* context, WriteDone done)
{
    auto* job = new QKeychain::WritePasswordJob(service, context);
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
