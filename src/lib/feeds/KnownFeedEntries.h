#pragma once

// Design note. Saves: a refresh that brings a changed feed parses only the
// entries whose bytes the feed's last document did not hold, and makes items
// only of those; the others are the items the last document gave.
// bench/cef/refresh_bench shows it in its "changed" and "re-signed" refreshes,
// bench/feed_loading in its refresh row. Must stay true when changing it: an
// entry is known only by its exact bytes (the hash only finds candidates, the
// bytes decide); the bytes read from are those of the document whose entries
// gave the items, kept whole and unchanged beside them; one document is kept
// per feed URL, replaced by each one that parses, so that it holds no more
// than the document's text beside items the feed holds anyway. Its tests:
// tests/lib/feeds/KnownFeedEntriesTest.cpp.

#include "feeds/FeedEntrySpans.h"
#include "feeds/RemoteFeedItem.h"

#include <QByteArray>

#include <optional>
#include <vector>

// The entries of one feed document, each by the bytes it was written in,
// with what reading it gave.
class KnownFeedEntries {
public:
    // What one element of "entries" gave.
    struct Outcome {
        // False for an entry of another platform, which the feed's list
        // leaves out.
        bool listed = false;
        RemoteFeedItem item;
    };

    KnownFeedEntries() = default;
    // The outcomes in the order of the spans, each of the bytes of its span
    // in text; hashes as hashOf gave them.
    KnownFeedEntries(
        const QByteArray& text, std::vector<FeedEntrySpans::Span> spans, std::vector<uint> hashes, std::vector<Outcome> outcomes);

    static uint hashOf(const char* bytes, int length);

    // The index of an entry written in exactly these bytes; nothing when no
    // entry known was.
    std::optional<size_t> indexOf(const char* bytes, int length, uint hash) const;
    // Whether the entry at index was written in exactly these bytes. A
    // refreshed feed mostly keeps its entries in their order, so the entry
    // after the last one found is asked first, without taking a hash.
    bool isWrittenAt(size_t index, const char* bytes, int length) const;
    // The outcome of an entry written in exactly these bytes; nothing when
    // no entry known was.
    std::optional<Outcome> find(const char* bytes, int length, uint hash) const;

    size_t size() const { return m_outcomes.size(); }
    const Outcome& outcomeAt(size_t index) const { return m_outcomes[index]; }
    uint hashAt(size_t index) const { return m_hashes[index]; }
    bool isEmpty() const { return m_outcomes.empty(); }

private:
    struct HashedIndex {
        uint hash;
        int index;
    };

    QByteArray m_text;
    std::vector<FeedEntrySpans::Span> m_spans;
    std::vector<uint> m_hashes;
    std::vector<Outcome> m_outcomes;
    // Span indexes ordered by their bytes' hash, then by index, so that the
    // first of equal entries is found.
    std::vector<HashedIndex> m_byHash;
};
