#pragma once

#include <QtGlobal>

// Follows a decoder through the one buffer it decodes into.
class DecodedTextObserver {
public:
    virtual ~DecodedTextObserver() = default;
    // The first `decoded` bytes at text are final: they stay as and where
    // they are until the decoder calls released().
    virtual void decoded(const char* text, qint64 decoded) = 0;
    // The buffer is about to move or to be given up: returns once nothing
    // reads it any more. No decoded() call follows.
    virtual void released() = 0;
};
