#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Stream.h"
#include "norvane/platform/nvExport.h"

struct z_stream_s;

namespace nv {

// A gzip stream that cannot be decoded, or a seek that would move a write-only stream.
class NV_EXPORT EnvZLibError : public Exception {
public:
    using Exception::Exception;
};

// A write-only stream that decodes gzip data on the fly: the gzip file goes in, in pieces of any
// size, and the decoded bytes go to the destination as they come out, in pieces of at most
// 16384 bytes. Each member's header is skipped and its trailer (CRC-32 and length) checked; a
// member that follows a complete one is decoded too, and bytes after a complete member that do
// not start another are ignored. Memory use does not depend on the data.
//
// Write raises EnvZLibError for corrupt data ("Uncompressing error - " and zlib's text, or "...
// invalid crc", "... invalid data size"); what was decoded before stays in the destination, and
// every later Write raises the same error. Data that ends before the trailer raises nothing:
// Complete tells.
class NV_EXPORT TnvGZipInflateStream : public TStream {
public:
    // The destination is not owned and must outlive this stream.
    explicit TnvGZipInflateStream(TStream& destination);
    ~TnvGZipInflateStream() override;
    TnvGZipInflateStream(const TnvGZipInflateStream&) = delete;
    TnvGZipInflateStream& operator=(const TnvGZipInflateStream&) = delete;

    // Reading is not supported: nothing is read and no error raised.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Decodes; always takes all `count` bytes.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Only a seek to the current position (the number of bytes written) is allowed; any other
    // raises "Invalid Stream operation".
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return position_; }
    // Whether the data written so far ends with a complete, checked member and nothing of a
    // further one: false for data cut before a trailer, which Write alone cannot tell.
    bool Complete() const;

private:
    enum TStage { stHeader, stInflate, stTrailer, stIgnoreRest };
    // The parts of a gzip header, in their order; absent optional parts are passed over.
    enum THeaderPart { hpFixed, hpExtraLength, hpExtra, hpName, hpComment, hpHeaderCrc, hpDone };

    void StartMember();
    void EnterHeaderPart(THeaderPart part);
    // Each consumes bytes of the current stage and returns how many it took.
    std::size_t ConsumeHeader(const std::uint8_t* data, std::size_t count);
    std::size_t ConsumeDeflate(const std::uint8_t* data, std::size_t count);
    std::size_t ConsumeTrailer(const std::uint8_t* data, std::size_t count);
    [[noreturn]] void Fail(const std::string& reason);

    TStream& destination_;
    std::unique_ptr<z_stream_s> zstream_;
    std::unique_ptr<std::uint8_t[]> chunk_;  // output of one inflate call
    std::uint32_t crc_ = 0;                  // of the member's decoded bytes
    std::uint32_t decodedSize_ = 0;          // modulo 2^32, as the trailer holds it
    TStage stage_ = stHeader;
    THeaderPart headerPart_ = hpFixed;
    std::uint8_t flags_ = 0;
    std::uint8_t field_[10] = {};  // the fixed header, the extra length or the trailer so far
    std::size_t fieldNeeded_ = 0;
    std::size_t fieldFilled_ = 0;
    std::size_t extraLength_ = 0;
    bool memberDecoded_ = false;  // a complete member has been checked
    std::string failure_;
    std::int64_t position_ = 0;  // compressed bytes written
};

}  // namespace nv
