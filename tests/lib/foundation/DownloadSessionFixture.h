#pragma once

#include "foundation/DownloadSession.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "support/InMemorySecretStore.h"
#include "support/LocalPublisher.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using Request = TestHttpServer::Request;
using Response = TestHttpServer::Response;
using Resource = TestHttpServer::Resource;

// The same bytes on every run.
QByteArray randomBytes(qint64 size);
QByteArray sha256(const QByteArray& bytes);

// A download client with settings and progress of its own, run on a worker
// thread as the program runs it.
class DownloadSessionTest : public ::testing::Test {
protected:
    DownloadSessionTest();

    void changeSettings(const QString& section, const QJsonObject& members);
    void setTimeout(int ms);
    std::unique_ptr<ActionProgress> makeProgress();

    // Runs the client on a worker thread, as the program does, while this
    // thread keeps delivering events (cancel requests among them).
    void onWorker(const std::function<void(DownloadSession&)>& job);

    DownloadResult get(const QString& url, QIODevice* output, qint64 sizeLimit = 0,
        const std::optional<QString>& ifModifiedSince = std::nullopt, const std::optional<QString>& authorization = std::nullopt);
    Result<void> getFile(const QString& url, const QString& path, ActionProgress* progress, qint64 sizeLimit = 0,
        const DownloadAction::WriteObserver& written = {});

    QTemporaryDir dataDir;
    InMemorySecretStore secrets;
    SettingsManager settings;
    ProgressManager progressManager { nullptr, 3600 * 1000 };
};

// The local publisher (tools/publisher) as the program meets it: files with
// their validators, and faults switched per path.
class PublisherTest : public DownloadSessionTest {
protected:
    void SetUp() override;

    QString url(const QString& path) const;
    QJsonArray requestsFor(const QString& path) const;

    LocalPublisher publisher;
};
