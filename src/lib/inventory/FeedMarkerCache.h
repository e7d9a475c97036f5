#pragma once

// Design note. Saves: an unchanged rescan of the install tree reads and parses
// none of the builds' ".feed" markers again; bench/local_rescan shows it in
// its unchanged rescans (100 installed builds). Must stay true when changing
// it: only markers that gave an object are kept, so that a bad marker is
// reported on every scan; a marker counts as the same only by its
// FileIdentity; the markers kept stay bounded (MAX_MARKERS). Its tests:
// tests/lib/inventory/FeedMarkerCacheTest.cpp.

#include "inventory/FileIdentity.h"
#include "inventory/FileReadCache.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

// The JSON objects read from the builds' ".feed" markers, kept while a marker
// stays the same (see FileIdentity): a rescan then reads and parses again only
// the markers that changed. Only markers that gave an object are kept, so a
// bad marker is read, and reported, on every scan.
class FeedMarkerCache {
public:
    // The current time, in nanoseconds since the epoch.
    using Clock = std::function<qint64()>;
    // Reads and parses the marker; none when it gave no object.
    using Reader = std::function<std::optional<QJsonObject>()>;

    // Beyond this many markers the cache starts afresh, so that builds
    // removed long ago do not pile up.
    static constexpr int MAX_MARKERS = FileReadCache<std::optional<QJsonObject>>::MAX_FILES;

    explicit FeedMarkerCache(Clock clock = Clock());

    // The process-wide cache of the install-tree scan.
    static FeedMarkerCache& shared();

    // The object of the marker at the path, whose identity the caller has
    // just read: the kept one while that identity is the one it was read
    // with, else what read gives, kept when the marker had settled and did
    // not change while it was read.
    std::optional<QJsonObject> object(const QString& path, const FileIdentity& current, const Reader& read);
    // Forgets every kept marker.
    void clear();

private:
    FileReadCache<std::optional<QJsonObject>> m_markers;
};
