#pragma once

#include "feeds/IconDataUrl.h"

#include <QByteArray>
#include <QCborValue>
#include <QHash>
#include <QReadWriteLock>
#include <QSet>
#include <QString>

#include <string>

// One registered icon: its decoded bytes and the media type it is served as.
struct IconInfo {
    QByteArray data;
    int size = 0;
    std::string mimeType;
};

// The process-wide registry of icons. The page model carries short ids
// ("qrc://icon/<sha-256>") instead of whole data URLs; the page's scheme
// handler serves the bytes when the page loads such an address. Icons are
// stored from worker threads and the main thread and read on the browser's
// IO thread, so every access goes through the lock. An icon stored for a
// feed entry is counted by the entries that use it and dropped when the last
// of them is gone (a refreshed feed would otherwise leave every icon it no
// longer carries behind); any other stored icon stays for the process's life.
// An icon is made from its data URL when it is first asked for: a feed
// brings thousands of icons, and the page shows a few of them. Until then the
// registry keeps the URL as an IconDataUrl (mostly its decoded bytes), shared
// with the feed entry that brought it (no entry's object is kept alive by
// its icon).
class ApplicationIconHolder {
public:
    static ApplicationIconHolder& getInstance();

    // The id of a data URL; stores nothing.
    static QString getIconId(const QString& dataUrl);
    // Registers the icon of a "data:<type>;base64,<payload>" URL and returns
    // its id; the empty text for an empty argument. A text that is no such
    // URL still gets its id, but nothing is stored under it.
    QString storeIcon(const QString& dataUrl);
    // The same for a data URL inside a JSON or CBOR value (a string; any
    // other value reads as the empty text).
    QString storeIcon(const QCborValue& dataUrl);
    // The same for a held data URL, which the registry keeps without copying
    // it: the caller may hold it as long as it likes.
    QString storeDataUrl(const IconDataUrl& dataUrl);
    // The same for one user of the icon, which gives it back with
    // releaseIcon() once it no longer needs it.
    QString useDataUrl(const IconDataUrl& dataUrl);
    // The registry's own copy of a data URL when it keeps one equal to it,
    // else the URL as given: an entry made anew from a feed holds that copy
    // instead of a second one of the same icon. Looked up by the URL itself,
    // without computing an id.
    IconDataUrl sharedDataUrl(const IconDataUrl& dataUrl) const;
    // One more user of an icon a user already holds (which stays until this
    // call returns); false when nothing is stored under the id.
    bool useIcon(const QString& id);
    // A user gives back an icon; the icon goes once no user is left, unless
    // it was also stored for the process's life.
    void releaseIcon(const QString& id);
    // Registers icon bytes of the media type; the id is the one of their
    // data URL, so the two forms of one icon share it.
    QString storeIcon(const QByteArray& bytes, const QString& mediaType);
    // A copy of the icon under the id, or an empty IconInfo.
    IconInfo getIcon(const QString& id) const;

    ApplicationIconHolder(const ApplicationIconHolder&) = delete;
    ApplicationIconHolder& operator=(const ApplicationIconHolder&) = delete;

private:
    // A registered icon: its data URL until it is first asked for, then the
    // icon.
    struct Entry {
        IconDataUrl dataUrl;
        IconInfo icon;
        // The users that give it back; kept for the process's life when
        // stored without one.
        int users = 0;
        bool kept = false;
    };

    ApplicationIconHolder() = default;
    // Stores the data URL under its id, or counts one more user (or keeps
    // it) when it is there already.
    QString store(const IconDataUrl& dataUrl, bool counted);

    mutable QReadWriteLock m_lock;
    mutable QHash<QString, Entry> m_icons;
    // The data URLs of the entries that keep one (not yet asked for),
    // sharing their bytes.
    mutable QSet<IconDataUrl> m_dataUrls;
};
