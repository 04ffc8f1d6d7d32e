#include "norvane/transfer/nvBodyBuffer.h"

#include <algorithm>
#include <cstring>

namespace nv {

bool TBodyBuffer::Append(const char* data, std::size_t size) {
    const std::size_t held = Held();
    if (held > 0 && held + size > capacity_) return false;
    if (start_ > 0) Compact();
    // Grown by doubling up to the capacity (beyond it only for one piece): the body of a small
    // answer takes what it needs, not the capacity.
    const std::size_t needed = bytes_.size() + size;
    if (needed > bytes_.capacity()) bytes_.reserve(std::max(needed, std::min(capacity_, 2 * bytes_.capacity())));
    bytes_.insert(bytes_.end(), data, data + size);
    highWater_ = std::max(highWater_, Held());
    return true;
}

std::size_t TBodyBuffer::Read(char* out, std::size_t count) {
    const std::size_t take = std::min(Held(), count);
    if (take > 0) std::memcpy(out, bytes_.data() + start_, take);
    start_ += take;
    if (Empty()) Compact();
    return take;
}

void TBodyBuffer::Compact() {
    const std::size_t held = Held();
    if (held > 0) std::memmove(bytes_.data(), bytes_.data() + start_, held);
    bytes_.resize(held);
    start_ = 0;
}

}  // namespace nv
