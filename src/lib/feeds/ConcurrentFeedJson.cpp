/*
 * Hands a growing text from the decoder's thread to a parsing thread. decoded() publishes the
 * latest length under the mutex and wakes the parser, which passes each new stretch to the
 * splitter. Stopping sets a flag and joins the thread, after which finish() can use the splitter
 * without a lock.
 */
#include "feeds/ConcurrentFeedJson.h"

#include <QDebug>

ConcurrentFeedJson::~ConcurrentFeedJson() { stopParsing(); }

void ConcurrentFeedJson::decoded(const char* text, qint64 decoded)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_released || decoded <= m_available)
            return;
        m_text = text;
        m_available = decoded;
        // The thread starts with the first bytes, and later calls only wake it.
        if (!m_thread.isStarted() && !m_thread.start([this] { parseDecoded(); })) {
            // Then finish() parses it all.
            qWarning() << "No thread to parse the feed while it is decoded";
            m_released = true;
            return;
        }
    }
    m_changed.notify_all();
}

void ConcurrentFeedJson::released() { stopParsing(); }

void ConcurrentFeedJson::stopParsing()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
    // The join waits out an advance() in progress, so the buffer is no longer read once this
    // returns.
    m_thread.join();
}

std::optional<QJsonObject> ConcurrentFeedJson::finish(const QByteArray& text)
{
    released();
    return m_splitter.finish(text);
}

void ConcurrentFeedJson::parseDecoded()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_released || m_available > m_taken; });
        if (m_released)
            return;
        const char* const text = m_text;
        const qint64 available = m_available;
        // Parsing runs unlocked so that decoded() need not wait for it; the copied pointer and
        // length stay valid until the join.
        lock.unlock();
        m_splitter.advance(text, available);
        lock.lock();
        m_taken = available;
    }
}
