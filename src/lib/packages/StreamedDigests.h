#pragma once

#include "foundation/CompanionThread.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <openssl/types.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The digests of a file taken over its bytes while they were written, so
// that the check after a download need not read the file again. Fed from
// the file's first byte on, in order: bytes that do not continue what it has
// seen (a resume from elsewhere, a gap) make it give up. The hashing runs on
// a thread of its own, so that the download goes on meanwhile. Once sealed it
// answers only for that file while the file keeps the path, size and
// modification time it had then; otherwise the caller reads the file.
class StreamedDigests {
public:
    explicit StreamedDigests(const QList<const EVP_MD*>& algorithms);
    ~StreamedDigests();
    StreamedDigests(const StreamedDigests&) = delete;
    StreamedDigests& operator=(const StreamedDigests&) = delete;

    // Bytes written at `position` of the file; kept, not copied, until
    // hashed, so that their writer must not change them meanwhile (a
    // download's buffer is used again once nobody else holds it).
    void add(qint64 position, const QByteArray& bytes);
    // After the file was written and closed: waits for the hashing, then the
    // digests become final and tied to the file at path as it is now.
    void seal(const QString& path);
    // The lower-case hexadecimal digest of the file at path, when the file
    // is the one sealed and was seen whole.
    std::optional<QString> digestOf(const EVP_MD* algorithm, const QString& path) const;
    // The type numbers of the algorithms it computes, in the order given.
    QList<int> algorithms() const;

private:
    struct Context;
    struct FileIdentity {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const FileIdentity& other) const;
    };
    static std::optional<FileIdentity> identityOf(const QString& path);

    // The hashing thread's loop: until closed and nothing is left.
    void hashQueued();
    // Lets the hashing thread end once it has hashed everything queued.
    void finishHashing();

    std::vector<std::unique_ptr<Context>> m_contexts;
    qint64 m_length = 0;
    bool m_broken = false;
    std::optional<FileIdentity> m_sealed;
    // By the algorithm's type number.
    QMap<int, QString> m_digests;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_closing = false;
    bool m_hashFailed = false;
    CompanionThread m_hashing;
};
