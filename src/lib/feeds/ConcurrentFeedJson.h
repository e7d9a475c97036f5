#pragma once

#include "feeds/DecodedTextObserver.h"
#include "feeds/FeedJsonSplitter.h"
#include "foundation/CompanionThread.h"

#include <QByteArray>
#include <QJsonObject>

#include <condition_variable>
#include <mutex>
#include <optional>

// Parses a feed's JSON on a thread of its own while the decoder is still
// producing it, so that the parse costs little more than the decoding. What
// the thread has not reached when the decoder ends is parsed by finish().
class ConcurrentFeedJson : public DecodedTextObserver {
public:
    ConcurrentFeedJson() = default;
    ~ConcurrentFeedJson() override;
    ConcurrentFeedJson(const ConcurrentFeedJson&) = delete;
    ConcurrentFeedJson& operator=(const ConcurrentFeedJson&) = delete;

    void decoded(const char* text, qint64 decoded) override;
    void released() override;
    // The document parsed from the whole decoded text; nothing where the
    // text does not parse in pieces (the caller parses it whole then).
    std::optional<QJsonObject> finish(const QByteArray& text);

private:
    void parseDecoded();
    // Not virtual: the destructor ends the thread through it too.
    void stopParsing();

    FeedJsonSplitter m_splitter;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const char* m_text = nullptr;
    qint64 m_available = 0;
    qint64 m_taken = 0;
    bool m_released = false;
    CompanionThread m_thread;
};
