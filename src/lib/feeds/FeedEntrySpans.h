#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

// Where each element of a feed's "entries" array lies in the feed's JSON
// text, found without parsing the text, and the text around that array. A
// refresh reads only the elements whose bytes it has not seen before.
//
// The scan is strict where it must agree with Qt's parser and leaves the rest
// to it: the elements are the objects between the array's brackets and
// commas, nothing else; the outline (the text with the array emptied) and
// each element are parsed by Qt's parser, which takes the text whole exactly
// when it takes every one of these parts, with the same values. Where the scan
// cannot be sure (a document that is not one object, an escaped member name
// at the top, "entries" twice, an element that is not an object or nests very
// deep, a stray byte between elements), there is no result and the caller
// parses the whole text, which also gives its error.
class FeedEntrySpans {
public:
    struct Span {
        int begin = 0;
        int length = 0;
    };

    static std::optional<FeedEntrySpans> of(const QByteArray& text);

    // The text with the elements of "entries" left out; the whole text when
    // it has no "entries" array.
    const QByteArray& outline() const { return m_outline; }
    // The elements in their order, each from its '{' to its '}'.
    const std::vector<Span>& spans() const { return m_spans; }

private:
    FeedEntrySpans() = default;

    QByteArray m_outline;
    std::vector<Span> m_spans;
};
