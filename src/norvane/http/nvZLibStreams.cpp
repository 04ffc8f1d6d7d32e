/*
 * Decodes gzip data pushed in through Write and passes the result to another stream. Write hands
 * the unread rest of its buffer to the consumer of the current stage; header, deflate and trailer
 * stages follow one another, and a checked trailer leads back to the header stage. The stage, the
 * partly filled field and zlib's own state last from one call to the next, so a piece may end at
 * any byte.
 */
#include "norvane/http/nvZLibStreams.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace nv {

namespace {

constexpr std::size_t kChunkSize = 16384;
// zlib counts input in 32-bit units: larger writes are fed in slices.
constexpr std::size_t kMaxSlice = std::size_t{1} << 30;

constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
constexpr std::uint8_t kReservedFlags = 0xE0;

// The top byte is widened to unsigned before its shift, since 0x80 or more shifted by 24 as an int
// would reach the sign bit. The bytes 78 56 34 12 give 0x12345678.
std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

TnvGZipInflateStream::TnvGZipInflateStream(TStream& destination)
    : destination_(destination),
      zstream_(std::make_unique<z_stream_s>()),
      chunk_(std::make_unique<std::uint8_t[]>(kChunkSize)) {
    // Raw deflate data with a 32 KB window: the gzip framing around it is parsed here.
    if (inflateInit2(zstream_.get(), -15) != Z_OK)
        throw EnvZLibError(std::string("Uncompressing error - ") +
                           (zstream_->msg ? zstream_->msg : ""));
    // Comes after inflateInit2 because it resets the zlib state made there.
    StartMember();
}

// inflateEnd frees what zlib allocated behind the structure, which the unique_ptr does not know
// about.
TnvGZipInflateStream::~TnvGZipInflateStream() { inflateEnd(zstream_.get()); }

std::int64_t TnvGZipInflateStream::Read(void*, std::int64_t) { return 0; }

std::int64_t TnvGZipInflateStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    // An origin other than the beginning counts from the position; that holds for the end too,
    // because the size equals the position.
    const std::int64_t target = origin == TSeekOrigin::soBeginning ? offset : position_ + offset;
    if (target != position_) throw EnvZLibError("Invalid Stream operation");
    return position_;
}

std::int64_t TnvGZipInflateStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    if (!failure_.empty()) throw EnvZLibError(failure_);
    // Counted before decoding, so a Write that fails has still moved the position by its full
    // count.
    position_ += count;

    const auto* data = static_cast<const std::uint8_t*>(buffer);
    const auto total = static_cast<std::size_t>(count);
    std::size_t used = 0;
    // Every step takes at least one byte or moves to the next stage.
    while (used < total) {
        const std::size_t rest = total - used;
        switch (stage_) {
        case stHeader: used += ConsumeHeader(data + used, rest); break;
        case stInflate: used += ConsumeDeflate(data + used, rest); break;
        case stTrailer: used += ConsumeTrailer(data + used, rest); break;
        case stIgnoreRest: used = total; break;
        }
    }
    return count;
}

void TnvGZipInflateStream::Fail(const std::string& reason) {
    // The prefix keeps failure_ non-empty even when zlib supplies no text; Write and Complete
    // recognise the failed state by that.
    failure_ = "Uncompressing error - " + reason;
    throw EnvZLibError(failure_);
}

bool TnvGZipInflateStream::Complete() const {
    // A checked trailer has already put the stream back at an empty fixed header, the same state
    // as a new stream; memberDecoded_ tells the two apart. One further byte 0x1F makes
    // fieldFilled_ 1 and the answer false.
    if (!failure_.empty() || !memberDecoded_) return false;
    return stage_ == stIgnoreRest || (stage_ == stHeader && headerPart_ == hpFixed && fieldFilled_ == 0);
}

void TnvGZipInflateStream::StartMember() {
    // Everything that belongs to one member is cleared here; memberDecoded_ stays, as it speaks
    // for the whole stream.
    crc_ = 0;
    decodedSize_ = 0;
    flags_ = 0;
    extraLength_ = 0;
    stage_ = stHeader;
    EnterHeaderPart(hpFixed);
    inflateReset(zstream_.get());
}

// Moves to the first present part at or after the given one; hpDone counts as present, which ends
// the search. With only kFlagName set, asking for hpExtraLength passes over it and hpExtra and
// stops at hpName.
void TnvGZipInflateStream::EnterHeaderPart(THeaderPart part) {
    const auto present = [this](THeaderPart candidate) {
        switch (candidate) {
        case hpExtraLength: return (flags_ & kFlagExtra) != 0;
        case hpExtra: return extraLength_ > 0;
        case hpName: return (flags_ & kFlagName) != 0;
        case hpComment: return (flags_ & kFlagComment) != 0;
        case hpHeaderCrc: return (flags_ & kFlagHeaderCrc) != 0;
        default: return true;
        }
    };
    while (!present(part)) part = static_cast<THeaderPart>(part + 1);

    headerPart_ = part;
    fieldFilled_ = 0;
    switch (part) {
    case hpFixed: fieldNeeded_ = 10; break;
    case hpExtraLength:
    case hpHeaderCrc: fieldNeeded_ = 2; break;  // the header CRC is skipped, not checked
    case hpExtra: fieldNeeded_ = extraLength_; break;
    default: fieldNeeded_ = 0; break;
    }
    // Leaving the header stage also ends the loop in ConsumeHeader.
    if (part == hpDone) stage_ = stInflate;
}

std::size_t TnvGZipInflateStream::ConsumeHeader(const std::uint8_t* data, std::size_t count) {
    std::size_t used = 0;
    while (stage_ == stHeader && used < count) {
        if (headerPart_ == hpName || headerPart_ == hpComment) {
            // Zero-terminated texts: nothing of them is kept, so their length costs no memory.
            const void* zero = std::memchr(data + used, 0, count - used);
            // The part stays current, so the search for the zero goes on with the next piece.
            if (!zero) return count;
            used = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data) + 1;
            EnterHeaderPart(static_cast<THeaderPart>(headerPart_ + 1));
            continue;
        }

        const std::size_t take = std::min(fieldNeeded_ - fieldFilled_, count - used);
        // Extra bytes are only counted: there may be up to 65535 of them, while field_ holds 10.
        if (headerPart_ != hpExtra) std::memcpy(field_ + fieldFilled_, data + used, take);
        fieldFilled_ += take;
        used += take;

        if (headerPart_ == hpFixed) {
            // Tested as soon as bytes arrive, without waiting for all ten. At least one has been
            // taken here, and the second is compared only once it is there.
            const bool isGzip = field_[0] == 0x1F && (fieldFilled_ < 2 || field_[1] == 0x8B);
            if (!isGzip && memberDecoded_) {  // not another member: what follows is ignored
                stage_ = stIgnoreRest;
                return count;
            }
            if (!isGzip) Fail("incorrect header check");
            if (fieldFilled_ >= 3 && field_[2] != Z_DEFLATED) Fail("unknown compression method");
        }
        if (fieldFilled_ < fieldNeeded_) return used;

        if (headerPart_ == hpFixed) {
            // Must be set before EnterHeaderPart below, which picks the next part by these flags.
            flags_ = field_[3];
            if (flags_ & kReservedFlags) Fail("unknown header flags set");
        } else if (headerPart_ == hpExtraLength) {
            // Low byte first: 05 01 gives 5 + 256 = 261.
            extraLength_ = static_cast<std::size_t>(field_[0] | field_[1] << 8);
        }
        EnterHeaderPart(static_cast<THeaderPart>(headerPart_ + 1));
    }
    return used;
}

// Returns only what zlib took. If 100 bytes come in and the deflate data ends after 92, avail_in
// is left at 8, the result is 92, and Write gives the other 8 to the trailer stage.
std::size_t TnvGZipInflateStream::ConsumeDeflate(const std::uint8_t* data, std::size_t count) {
    z_stream_s& z = *zstream_;
    const std::size_t slice = std::min(count, kMaxSlice);
    z.next_in = data;
    z.avail_in = static_cast<uInt>(slice);
    int rc = Z_OK;
    do {
        // The chunk is reused for each call: 40000 bytes of pending output leave as 16384, 16384
        // and 7232, and the last, partly filled chunk ends the loop once the input is used up.
        z.next_out = chunk_.get();
        z.avail_out = static_cast<uInt>(kChunkSize);
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = kChunkSize - z.avail_out;
        if (produced > 0) {
            destination_.WriteBuffer(chunk_.get(), static_cast<std::int64_t>(produced));
            crc_ = static_cast<std::uint32_t>(
                crc32(crc_, chunk_.get(), static_cast<uInt>(produced)));
            decodedSize_ += static_cast<std::uint32_t>(produced);
        }
        // Z_BUF_ERROR only says that all input is used up; with input left it would mean no
        // progress at all.
        const bool failed = rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR;
        if (failed || (rc == Z_BUF_ERROR && z.avail_in > 0)) Fail(z.msg ? z.msg : "");
        // A full chunk may leave output inside zlib even when all input is taken: it is
        // fetched now, so that the destination holds everything the input so far gives.
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));

    if (rc == Z_STREAM_END) {
        // The trailer is gathered in field_ like a header part: four bytes of CRC, then four of
        // length.
        stage_ = stTrailer;
        fieldFilled_ = 0;
        fieldNeeded_ = 8;
    }
    return slice - z.avail_in;
}

std::size_t TnvGZipInflateStream::ConsumeTrailer(const std::uint8_t* data, std::size_t count) {
    // A trailer split between pieces, say 3 bytes and then 5, is joined in field_ and compared
    // only when all 8 are there.
    const std::size_t take = std::min(fieldNeeded_ - fieldFilled_, count);
    std::memcpy(field_ + fieldFilled_, data, take);
    fieldFilled_ += take;
    if (fieldFilled_ < fieldNeeded_) return take;

    if (LittleEndian32(field_) != crc_) Fail("invalid crc");
    if (LittleEndian32(field_ + 4) != decodedSize_) Fail("invalid data size");
    memberDecoded_ = true;
    // Only after both comparisons, as this clears crc_ and decodedSize_.
    StartMember();
    return take;
}

}  // namespace nv
