#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>

// A private instance of the local test publisher (tools/publisher) for one
// test: it serves a temporary folder on 127.0.0.1 on a port the system picks,
// with switchable faults and a log of the requests it received. The server
// ends with this object, or by itself when the test process is gone.
class LocalPublisher {
public:
    // Where the public demo feed is served.
    static constexpr const char* PUBLIC_FEED = "/ambrel/feeds/v1/public-feed.feed.xz.signed";

    LocalPublisher();
    ~LocalPublisher();

    LocalPublisher(const LocalPublisher&) = delete;
    LocalPublisher& operator=(const LocalPublisher&) = delete;

    // Starts the server; false (with the reason in errorText()) when it does
    // not come up. With a keys folder (see makeKeys) the served folder first
    // gets the signed demo feeds and packages, named by the server's address:
    // /ambrel/feeds/v1/public-feed.feed.xz.signed, .../thirdparty-feed...,
    // /feeds/v1/internal-feed.feed.xz.signed and /packages/<id>-<build>.tar.gz.
    // Builds of the program itself (selfBuilds) join the public demo feed.
    bool start(const QString& demoKeysDirectory = QString(), const QStringList& selfBuilds = {});
    QString errorText() const { return m_error; }

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by path (which starts with "/").
    QUrl url(const QString& path) const;
    // The folder that is served.
    QString rootPath() const;

    // Writes a file into the served folder (parents made as needed).
    bool putFile(const QString& path, const QByteArray& data) const;
    // Sets a file's modification time, the source of Last-Modified.
    bool setModificationTime(const QString& path, const QDateTime& time) const;

    // The public demo feed as served after start(keys, selfBuilds), unsigned,
    // for a test to change and publish again.
    Result<QJsonObject> demoFeed(const QStringList& selfBuilds = {}) const;
    // Signs feed with the keys of makeKeys and serves it at path, dated at
    // least a second after the file it replaces.
    Result<void> publishFeed(const QString& keysDirectory, const QString& path, const QJsonObject& feed) const;

    // Replaces the fault table: request path (or "*") -> fault object. The keys
    // are described in tools/publisher/publisher.py (class Faults).
    bool setFaults(const QJsonObject& faults) const;
    // Every request received so far, oldest first: {"method", "path", "headers"}.
    QJsonArray requests() const;

    // Runs a publisher command to its end ("keys", "sign", ...).
    static Result<QByteArray> runCommand(const QStringList& arguments);
    // Puts into root what the command "demo-chain root --base-url baseUrl
    // --tool tool --builds builds" puts there: the packages of the builds, the
    // patches between them and demo-chain.json, whose addresses start with
    // baseUrl. The command runs once per test process for each tool and list
    // of builds; later calls copy what it made.
    static Result<void> demoChain(const QString& root, const QString& baseUrl, const QString& tool, const QStringList& builds);
    // Makes a development root and signing key in directory (root.crt,
    // signer.crt, signer.key); 2048-bit keys keep tests quick.
    static Result<void> makeKeys(const QString& directory);
    // Compresses and signs a JSON feed with the keys of makeKeys.
    static Result<QByteArray> signFeed(const QString& keysDirectory, const QByteArray& json);
    // The feed with only its first count entries, each changed by edit.
    static QJsonObject withFirstEntries(const QJsonObject& feed, int count, const std::function<void(QJsonObject&)>& edit = {});
    static QString scriptPath();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
