#pragma once

#include <QByteArray>

#include <vector>

// System V objects that another user (AnotherUser) made first, open to all,
// under every key that ftok gives for a file with the project ids 'M' to
// 'M' + 7 and 'S' to 'S' + 7: as a squatter would take the keys that the
// program's single-instance channel was once named by. The file must exist
// and be reachable by that user. Removed again with the object.
class SquattedKeys {
public:
    static constexpr int KEYS = 8;

    SquattedKeys(const QByteArray& file, int segmentSize);
    ~SquattedKeys();
    SquattedKeys(const SquattedKeys&) = delete;
    SquattedKeys& operator=(const SquattedKeys&) = delete;

    bool made() const { return m_made && m_segments.size() == KEYS && m_semaphores.size() == KEYS; }
    // No segment was ever attached and no semaphore operated on or set.
    bool untouched() const;

private:
    bool m_made = false;
    std::vector<int> m_segments;
    std::vector<int> m_semaphores;
};
