#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class ApplicationManagerModelLocalEntry;

// How much disk space the builds kept beside each channel's current build
// take. Each build directory is measured once per run of the program (cached
// by its resolved path) and always off the main thread.
class ApplicationManagerDiskSize : public QObject {
    Q_OBJECT
public:
    explicit ApplicationManagerDiskSize(QObject* parent = nullptr);

    // Recalculates on a worker thread of its own and returns at once.
    void recalculateSize(const QList<ApplicationManagerModelLocalEntry>& entries);
    // The same on the calling thread; recalculations run one at a time.
    void recalculateSizeNow(const QList<ApplicationManagerModelLocalEntry>& entries);

    // Any thread; never waits for a running recalculation.
    qint64 getSize() const;
    QString getFormattedSize() const;

signals:
    // The total changed.
    void diskSizeRecalculated();

private:
    // Forgets directories that are gone. The caller holds m_lock.
    void deleteOutdatedKeys();

    QHash<QString, long long> m_cache;
    std::atomic<qint64> m_total { 0 };
    QMutex m_lock;
};
