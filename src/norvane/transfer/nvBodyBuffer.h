#pragma once

#include <cstddef>
#include <vector>

#include "norvane/platform/nvExport.h"

namespace nv {

// The body bytes a transfer received and its reader has yet to take, bounded by a capacity. A
// piece is taken whole or not at all: refused when it would carry a buffer that holds bytes past
// its capacity, and always taken by an empty one, so that a piece larger than the capacity
// cannot stall the transfer. Bytes read are dropped, and the rest moved to the front before the
// buffer grows, so it never holds more than its capacity or one piece. One thread at a time.
class NV_EXPORT TBodyBuffer {
public:
    explicit TBodyBuffer(std::size_t capacity) : capacity_(capacity) {}

    // False, taking nothing, when the buffer is too full for the piece.
    bool Append(const char* data, std::size_t size);
    // Moves up to `count` held bytes, oldest first, to `out`; returns how many.
    std::size_t Read(char* out, std::size_t count);

    std::size_t Held() const { return bytes_.size() - start_; }
    bool Empty() const { return Held() == 0; }
    // The most bytes ever held at once.
    std::size_t HighWater() const { return highWater_; }
    // The bytes of memory the buffer has room for now.
    std::size_t Reserved() const { return bytes_.capacity(); }

private:
    // Drops the bytes already read, moving the held ones to the front.
    void Compact();

    std::size_t capacity_;
    std::vector<char> bytes_;
    std::size_t start_ = 0;  // first byte not yet read
    std::size_t highWater_ = 0;
};

}  // namespace nv
