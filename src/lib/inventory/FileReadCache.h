#pragma once

// Design note. Saves: the reading and parsing of files that did not change
// between two scans (desktop entries and the builds' ".feed" markers build on
// it); bench/local_rescan shows it in its unchanged rescans. Must stay true
// when changing it: a value is kept only when the file had settled before it
// was read and still has the caller's identity after the read (a file
// rewritten meanwhile is read again); the cache starts afresh beyond
// MAX_FILES; failed reads are kept only when the owner asks for it. Its tests:
// tests/lib/inventory/FileReadCacheTest.cpp.

#include "foundation/Result.h"
#include "inventory/FileIdentity.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// What reading a file gave, kept by path while the file stays the same (see
// FileIdentity): asked again with the same identity, the cache gives the kept
// value without reading. A read is kept only when the file's times had settled
// before it and the file still has the identity the caller gave after it, so
// a file that changed while it was read is read again. T is a Result or an
// optional, whose failure or absence marks a failed read; whether such a read
// is kept is the owner's choice.
template <typename T> class FileReadCache {
public:
    // The current time, in nanoseconds since the epoch.
    using Clock = std::function<qint64()>;

    enum class FailedReads {
        Kept,
        // Read again on every ask, for instance so that each ask reports it.
        ReadAgain,
    };

    // Beyond this many files the cache starts afresh, so that files removed
    // long ago do not pile up.
    static constexpr int MAX_FILES = 20000;

    explicit FileReadCache(FailedReads failedReads, Clock clock = Clock())
        : m_failedReads(failedReads)
        , m_clock(clock ? std::move(clock) : Clock(&FileIdentity::nowNs))
    {
    }

    // The value of the file at the path, whose identity the caller has just
    // read: the kept one while that identity is the one it was read with,
    // else what read() gives. When asked, *kept tells whether the value given
    // is the kept one.
    template <typename Read> T value(const QString& path, const FileIdentity& current, Read&& read, bool* kept = nullptr)
    {
        {
            QMutexLocker locker(&m_mutex);
            const auto found = m_files.constFind(path);
            if (found != m_files.constEnd() && found->identity == current) {
                if (kept)
                    *kept = true;
                return found->value;
            }
        }
        const qint64 readAt = m_clock();
        T value = read();
        QMutexLocker locker(&m_mutex);
        const bool keep = (m_failedReads == FailedReads::Kept || succeeded(value)) && current.settledBefore(readAt)
            && FileIdentity::ofPath(path) == current;
        if (keep) {
            if (m_files.size() >= MAX_FILES)
                m_files.clear();
            m_files.insert(path, Kept { current, value });
        } else {
            m_files.remove(path);
        }
        if (kept)
            *kept = keep;
        return value;
    }

    // Whether a value is kept for the path, whatever the file's identity.
    bool holds(const QString& path)
    {
        QMutexLocker locker(&m_mutex);
        return m_files.contains(path);
    }

    // The moment a read that the caller does itself begins, for keep().
    qint64 now() const { return m_clock(); }

    // Keeps what the caller read itself from a file it opened, with the
    // identity it read from that open file before the bytes, when the file
    // had settled before readAt (see now()); true when the value is kept. A
    // change during the read gives the file another identity, so the value
    // kept under this one is never given for it.
    bool keep(const QString& path, const FileIdentity& identity, qint64 readAt, const T& value)
    {
        QMutexLocker locker(&m_mutex);
        const bool keep = (m_failedReads == FailedReads::Kept || succeeded(value)) && identity.settledBefore(readAt);
        if (keep) {
            if (m_files.size() >= MAX_FILES)
                m_files.clear();
            m_files.insert(path, Kept { identity, value });
        } else {
            m_files.remove(path);
        }
        return keep;
    }

    // Forgets every kept value: the next ask for each file reads it again.
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_files.clear();
    }

private:
    struct Kept {
        FileIdentity identity;
        T value;
    };

    template <typename V, typename E> static bool succeeded(const Result<V, E>& read) { return read.ok; }
    template <typename V> static bool succeeded(const std::optional<V>& read) { return read.has_value(); }

    const FailedReads m_failedReads;
    const Clock m_clock;
    QMutex m_mutex;
    QHash<QString, Kept> m_files;
};
