#pragma once

#include "model/PageModelParts.h"

#include <QByteArray>

#include <optional>

// What the page is sent of its tool list: the whole list first, then only
// what changed since the text sent before, so that a refresh that changes
// one tool costs the page that tool's row, whatever the size of the feed.
// A change is {"changes": {...}} naming each member and list that differs:
// a member whole, a list as its rows in order, where a row the page holds
// as it is comes as its key alone. The page applies it to what it holds.
class PageModelChanges {
public:
    // The payload for the model's parts (without the event's name).
    QByteArray textFor(const PageModelParts& parts);
    // The page starts over (it loaded again): the next text is whole.
    void forget() { m_sent.reset(); }

private:
    std::optional<PageModelParts> m_sent;
};
