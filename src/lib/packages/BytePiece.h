#pragma once

#include <cstddef>

// A run of bytes owned by whoever handed it out, valid until its next call.
struct BytePiece {
    const char* data = nullptr;
    size_t size = 0;
};
