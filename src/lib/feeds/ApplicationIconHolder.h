#pragma once

#include <QByteArray>
#include <QHash>
#include <QReadWriteLock>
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
// IO thread, so every access goes through the lock. The map only grows.
class ApplicationIconHolder {
public:
    static ApplicationIconHolder& getInstance();

    // The id of a data URL; stores nothing.
    static QString getIconId(const QString& dataUrl);
    // Registers the icon of a "data:<type>;base64,<payload>" URL and returns
    // its id; the empty text for an empty argument. A text that is no such
    // URL still gets its id, but nothing is stored under it.
    QString storeIcon(const QString& dataUrl);
    // Registers icon bytes of the media type; the id is the one of their
    // data URL, so the two forms of one icon share it.
    QString storeIcon(const QByteArray& bytes, const QString& mediaType);
    // A copy of the icon under the id, or an empty IconInfo.
    IconInfo getIcon(const QString& id) const;

    ApplicationIconHolder(const ApplicationIconHolder&) = delete;
    ApplicationIconHolder& operator=(const ApplicationIconHolder&) = delete;

private:
    ApplicationIconHolder() = default;

    mutable QReadWriteLock m_lock;
    QHash<QString, IconInfo> m_icons;
};
