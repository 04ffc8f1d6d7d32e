#include "norvane/transfer/nvBodyBuffer.h"

#include <algorithm>
#include <cstring>

namespace nv {

bool TBodyBuffer::Append(const char* data, std::size_t size) {
    const std::size_t held = Held();
    if (held > 0 && held + size > capacity_) return false;
    if (start_ > 0) Compact();
    if (bytes_.capacity() < capacity_) bytes_.reserve(capacity_);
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
