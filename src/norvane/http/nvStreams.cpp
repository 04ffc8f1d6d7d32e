#include "norvane/http/nvStreams.h"

#include <algorithm>

namespace nv {

void TnvMultiStream::AddStream(std::unique_ptr<TStream> stream) {
    if (stream) streams_.push_back(std::move(stream));
}

std::int64_t TnvMultiStream::Read(void* buffer, std::int64_t count) {
    char* out = static_cast<char*>(buffer);
    std::int64_t total = 0;
    std::int64_t start = 0;  // where the current stream begins in the whole
    for (const auto& stream : streams_) {
        if (total >= count) break;
        const std::int64_t size = stream->Size();
        const std::int64_t end = start + size;
        if (position_ >= start && position_ < end) {
            stream->Seek(position_ - start, TSeekOrigin::soBeginning);
            const std::int64_t read =
                stream->Read(out + total, std::min(count - total, end - position_));
            if (read <= 0) break;  // a stream that yields less than its size ends the read
            position_ += read;
            total += read;
        }
        start = end;
    }
    return total;
}

std::int64_t TnvMultiStream::Write(const void*, std::int64_t) { return 0; }

std::int64_t TnvMultiStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t size = Size();
    std::int64_t target = offset;
    if (origin == TSeekOrigin::soCurrent) target = position_ + offset;
    if (origin == TSeekOrigin::soEnd) target = size + offset;
    position_ = std::clamp<std::int64_t>(target, 0, size);
    return position_;
}

std::int64_t TnvMultiStream::Size() {
    std::int64_t size = 0;
    for (const auto& stream : streams_) size += stream->Size();
    return size;
}

void TnvMultiStream::SetSize(std::int64_t) {}

std::int64_t TnvNullStream::Read(void*, std::int64_t) { return 0; }
std::int64_t TnvNullStream::Write(const void*, std::int64_t) { return 0; }
std::int64_t TnvNullStream::Seek(std::int64_t, TSeekOrigin) { return 0; }
void TnvNullStream::SetSize(std::int64_t) {}

}  // namespace nv
