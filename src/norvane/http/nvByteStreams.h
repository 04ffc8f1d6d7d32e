#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "norvane/platform/Stream.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// `count` bytes of `source` from its position, read in one call.
inline std::string ReadBytes(TStream& source, std::int64_t count) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    source.ReadBuffer(bytes.data(), count);
    return bytes;
}

// Byte-at-a-time reading over a buffer, so that a file source is not read one call per byte.
class NV_EXPORT TByteReader {
public:
    explicit TByteReader(TStream& stream) : stream_(stream) {}

    bool Next(std::uint8_t& byte) {
        if (index_ == count_ && !Fill()) return false;
        byte = buffer_[index_++];
        return true;
    }
    bool NextIs(std::uint8_t byte) {
        if (index_ == count_ && !Fill()) return false;
        return buffer_[index_] == byte;
    }
    // Moves the stream back over the bytes read ahead, to just after the last byte taken.
    void ReturnUnread() {
        if (index_ < count_) stream_.Seek(index_ - count_, TSeekOrigin::soCurrent);
        index_ = count_ = 0;
    }

private:
    bool Fill() {
        count_ = std::max<std::int64_t>(0, stream_.Read(buffer_.data(), kSize));
        index_ = 0;
        return count_ > 0;
    }

    static constexpr std::int64_t kSize = 8192;
    TStream& stream_;
    std::array<std::uint8_t, kSize> buffer_;
    std::int64_t index_ = 0;
    std::int64_t count_ = 0;
};

// Collects output and writes it in large pieces; Flush writes the rest.
class NV_EXPORT TByteWriter {
public:
    explicit TByteWriter(TStream& stream) : stream_(stream) {}

    void Put(std::uint8_t byte) {
        buffer_ += static_cast<char>(byte);
        if (buffer_.size() >= kFlushSize) Flush();
    }
    void Append(std::string_view text) {
        buffer_ += text;
        if (buffer_.size() >= kFlushSize) Flush();
    }
    void Flush() {
        stream_.WriteString(buffer_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kFlushSize = 64 * 1024;
    TStream& stream_;
    std::string buffer_;
};

}  // namespace nv
