/*
 * Looks up feed entries by their exact bytes in a kept document. The spans, hashes and outcomes
 * run parallel, so one index names the same entry in all three, and m_byHash is a sorted index
 * over the hashes. find goes through indexOf, which narrows by hash and lets isWrittenAt decide.
 */
#include "feeds/KnownFeedEntries.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <utility>

KnownFeedEntries::KnownFeedEntries(
    const QByteArray& text, std::vector<FeedEntrySpans::Span> spans, std::vector<uint> hashes, std::vector<Outcome> outcomes)
    : m_text(text)
    , m_spans(std::move(spans))
    , m_hashes(std::move(hashes))
    , m_outcomes(std::move(outcomes))
{
    m_byHash.reserve(m_hashes.size());
    for (size_t i = 0; i < m_hashes.size(); ++i)
        m_byHash.push_back({ m_hashes[i], int(i) });
    // Hashes 7, 3, 7 sort to (3, 1), (7, 0), (7, 2), so a search for 7 starts at index 0. The
    // binary search in indexOf needs this order.
    std::sort(m_byHash.begin(), m_byHash.end(),
        [](const HashedIndex& a, const HashedIndex& b) { return a.hash != b.hash ? a.hash < b.hash : a.index < b.index; });
}

uint KnownFeedEntries::hashOf(const char* bytes, int length) { return qHashBits(bytes, size_t(length)); }

std::optional<size_t> KnownFeedEntries::indexOf(const char* bytes, int length, uint hash) const
{
    const auto first = std::lower_bound(
        m_byHash.begin(), m_byHash.end(), hash, [](const HashedIndex& candidate, uint wanted) { return candidate.hash < wanted; });
    for (auto candidate = first; candidate != m_byHash.end() && candidate->hash == hash; ++candidate) {
        if (isWrittenAt(size_t(candidate->index), bytes, length))
            return size_t(candidate->index);
    }
    return std::nullopt;
}

bool KnownFeedEntries::isWrittenAt(size_t index, const char* bytes, int length) const
{
    const FeedEntrySpans::Span& span = m_spans[index];
    // Lengths are compared first, so that memcmp stays within both the span and the given bytes.
    // The index is not checked and must be below size().
    return span.length == length && std::memcmp(m_text.constData() + span.begin, bytes, size_t(length)) == 0;
}

std::optional<KnownFeedEntries::Outcome> KnownFeedEntries::find(const char* bytes, int length, uint hash) const
{
    const std::optional<size_t> index = indexOf(bytes, length, hash);
    if (!index)
        return std::nullopt;
    return m_outcomes[*index];
}
