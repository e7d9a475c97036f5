#include "feeds/KnownFeedEntries.h"

#include <QHash>

#include <cstring>

KnownFeedEntries::KnownFeedEntries(const QByteArray& text, const std::vector<FeedEntrySpans::Span>& spans, const std::vector<uint>& hashes,
    const std::vector<Outcome>& outcomes)
    : m_text(text)
    , m_spans(spans)
    , m_outcomes(outcomes)
{
    m_byHash.reserve(int(spans.size()));
    for (size_t i = 0; i < spans.size(); ++i) {
        const FeedEntrySpans::Span& span = spans[i];
        if (!find(text.constData() + span.begin, span.length, hashes[i]))
            m_byHash.insert(hashes[i], int(i));
    }
}

uint KnownFeedEntries::hashOf(const char* bytes, int length) { return qHashBits(bytes, size_t(length)); }

std::optional<KnownFeedEntries::Outcome> KnownFeedEntries::find(const char* bytes, int length, uint hash) const
{
    for (auto candidate = m_byHash.constFind(hash); candidate != m_byHash.constEnd() && candidate.key() == hash; ++candidate) {
        const FeedEntrySpans::Span& span = m_spans[size_t(candidate.value())];
        if (span.length == length && std::memcmp(m_text.constData() + span.begin, bytes, size_t(length)) == 0)
            return m_outcomes[size_t(candidate.value())];
    }
    return std::nullopt;
}
