#pragma once

#include <QString>

#include <atomic>
#include <thread>

// A tmpfs of a few pages mounted at a fresh folder for the life of the
// object, so that a test can see what fills a volume. Mounting needs the
// superuser; isMounted() tells whether it worked.
class SmallVolume {
public:
    SmallVolume(const QString& path, qint64 bytes);
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool isMounted() const { return m_mounted; }
    qint64 usedBytes() const;

    // Samples the used bytes on a thread of its own until stopWatching(),
    // which returns the most seen. A fill shorter than a sample can slip
    // by, so this can miss a peak but never invent one.
    void startWatching();
    qint64 stopWatching();

private:
    const QString m_path;
    bool m_mounted = false;
    std::atomic<bool> m_watching { false };
    std::atomic<qint64> m_peak { 0 };
    std::thread m_watcher;
};
