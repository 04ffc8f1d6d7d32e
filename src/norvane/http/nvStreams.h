#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "norvane/platform/Stream.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// A read-only stream that presents its streams, in the order added, as one. It owns them.
class NV_EXPORT TnvMultiStream : public TStream {
public:
    TnvMultiStream() = default;
    TnvMultiStream(const TnvMultiStream&) = delete;
    TnvMultiStream& operator=(const TnvMultiStream&) = delete;

    void AddStream(std::unique_ptr<TStream> stream);

    // Reads across the streams from the current position; returns the number of bytes read.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Writing is not supported: nothing is written and 0 returned.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // The target is clamped to 0 .. Size().
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // The sum of the streams' sizes.
    std::int64_t Size() override;
    // Does nothing.
    void SetSize(std::int64_t size) override;

private:
    std::vector<std::unique_ptr<TStream>> streams_;
    std::int64_t position_ = 0;
};

// A stream that is always empty: nothing to read, nothing kept.
class NV_EXPORT TnvNullStream : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return 0; }
    void SetSize(std::int64_t size) override;
};

}  // namespace nv
