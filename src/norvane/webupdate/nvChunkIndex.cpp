/*
 * Cuts a file into chunks at places its own content determines, hashes each one, and stores or
 * loads the resulting list as a compact binary index. ChunkFile maps a file and hands it to
 * ChunkData, which calls CutChunk repeatedly from the end of the previous chunk. WriteChunkIndex
 * saves only lengths and hashes; ReadChunkIndex rebuilds the offsets by adding up the lengths, so
 * the order of the entries carries meaning. The gear table, the masks and the chunk bounds
 * together determine every cut, so changing one of them makes new cuts stop matching those in
 * existing indexes.
 */
#include "norvane/webupdate/nvChunkIndex.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "norvane/platform/Format.h"
#include "norvane/webupdate/nvMappedFile.h"

namespace nv {

namespace {

constexpr char kMagic[8] = {'N', 'V', 'C', 'H', 'U', 'N', 'K', 'S'};
constexpr std::uint32_t kVersion = 1;
// 24 bytes: magic at 0, version at 8, chunk count at 12, file size at 16. ReadChunkIndex uses
// these offsets as literals, so both must change together.
constexpr std::size_t kHeaderSize = sizeof kMagic + 4 + 4 + 8;
constexpr std::size_t kEntrySize = 4 + 32;
// 36 bytes per chunk of about 16 KiB: an index this large describes more than 100 GiB, beyond
// any update file. A larger one is no index.
constexpr std::int64_t kMaxIndexSize = std::int64_t{256} << 20;

// The gear table: 256 fixed pseudo-random words. It is part of the index format: a client cuts
// its old file with the same table as the publisher's tool cut the new one.
constexpr std::array<std::uint64_t, 256> MakeGearTable() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x6e76636875e6b5ULL;
    for (std::uint64_t& value : table) {  // splitmix64
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        value = z ^ (z >> 31);
    }
    return table;
}
constexpr std::array<std::uint64_t, 256> kGear = MakeGearTable();

// Normalized chunking around the 16 KiB average: a harder condition (15 bits) below it, an
// easier one (13 bits) above. The high bits of the hash depend on the last 64 bytes.
constexpr std::int64_t kAverageChunkSize = 16 * 1024;
// The top 15 bits must be zero, about one position in 32768; kMaskAbove tests the top 13, about
// one in 8192.
constexpr std::uint64_t kMaskBelow = ((std::uint64_t{1} << 15) - 1) << (64 - 15);
constexpr std::uint64_t kMaskAbove = ((std::uint64_t{1} << 13) - 1) << (64 - 13);

void PutNumber(std::string& out, std::uint64_t value, int bytes) {
    // Lowest byte first, whatever the machine's byte order: 0x0102 in 4 bytes becomes 02 01 00 00.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint64_t GetNumber(const unsigned char* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

}  // namespace

// Hashing starts at MinChunkSize, since no cut is allowed earlier, and the hash starts at zero for
// each chunk, so a cut depends only on bytes of its own chunk. With size 5000, normal and end are
// both 5000: the first loop tests bytes 4096 to 4999, the second does not run, and without a match
// all 5000 bytes form the chunk.
std::int64_t CutChunk(const unsigned char* data, std::int64_t size) {
    if (size <= MinChunkSize) return size;
    const std::int64_t normal = std::min(size, kAverageChunkSize);
    const std::int64_t end = std::min(size, MaxChunkSize);
    std::uint64_t hash = 0;
    std::int64_t i = MinChunkSize;
    for (; i < normal; ++i) {
        // The shift moves each older byte's share up by one bit, so after 64 more bytes it has
        // left the hash.
        hash = (hash << 1) + kGear[data[i]];
        // The matching byte belongs to this chunk, hence i + 1.
        if ((hash & kMaskBelow) == 0) return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & kMaskAbove) == 0) return i + 1;
    }
    return end;
}

void ChunkData(const unsigned char* data, std::int64_t size, std::int64_t offset,
               std::vector<TnvChunk>& chunks) {
    // The loop ends because CutChunk returns at least 1 for a positive size; a size of 0 appends
    // nothing.
    for (std::int64_t at = 0; at < size;) {
        TnvChunk chunk;
        chunk.Offset = offset + at;
        chunk.Length = CutChunk(data + at, size - at);
        SHA256(data + at, static_cast<std::size_t>(chunk.Length), chunk.Sha256.data());
        chunks.push_back(chunk);
        at += chunk.Length;
    }
}

bool ChunkFile(const std::string& path, std::vector<TnvChunk>& chunks, std::string& error) {
    TnvMappedFile file;
    if (!file.Open(path, error)) return false;
    chunks.clear();
    ChunkData(reinterpret_cast<const unsigned char*>(file.Data()),
              static_cast<std::int64_t>(file.Size()), 0, chunks);
    return true;
}

bool WriteChunkIndex(const std::string& path, const std::vector<TnvChunk>& chunks,
                     std::string& error) {
    std::string out(kMagic, sizeof kMagic);
    std::int64_t size = 0;
    for (const TnvChunk& chunk : chunks) size += chunk.Length;
    PutNumber(out, kVersion, 4);
    PutNumber(out, chunks.size(), 4);
    PutNumber(out, static_cast<std::uint64_t>(size), 8);
    // Offsets are not written, so the chunks must be in file order and without gaps for a reader
    // to get the same ones back.
    for (const TnvChunk& chunk : chunks) {
        PutNumber(out, static_cast<std::uint64_t>(chunk.Length), 4);
        out.append(reinterpret_cast<const char*>(chunk.Sha256.data()), chunk.Sha256.size());
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // The flush brings out write errors that buffering would otherwise hide until the stream is
    // destroyed, when nobody checks.
    if (file.write(out.data(), static_cast<std::streamsize>(out.size())) && file.flush())
        return true;
    error = Format("cannot write \"%s\"", path.c_str());
    return false;
}

bool ReadChunkIndex(const std::string& path, std::int64_t maxFileSize,
                    std::vector<TnvChunk>& chunks, std::string& error) {
    TnvMappedFile file;
    if (!file.Open(path, error)) return false;
    const auto* in = reinterpret_cast<const unsigned char*>(file.Data());
    const std::size_t length = file.Size();
    // Empties chunks as well, so a refusal halfway through the entries leaves no partial list
    // behind.
    const auto refuse = [&](const char* why) {
        error = Format("the chunk index is not used: %s", why);
        chunks.clear();
        return false;
    };
    if (static_cast<std::int64_t>(length) > kMaxIndexSize) return refuse("it is too large");
    // The length is tested first so that the comparison and the header reads below stay inside the
    // mapping.
    if (length < kHeaderSize || std::memcmp(in, kMagic, sizeof kMagic) != 0)
        return refuse("it is no chunk index");
    if (GetNumber(in + 8, 4) != kVersion) return refuse("its format is another version");
    const std::uint64_t count = GetNumber(in + 12, 4);
    const std::uint64_t size = GetNumber(in + 16, 8);
    // This exact match keeps every entry read in the loop within the file; two chunks need 24 + 2
    // * 36 = 96 bytes. It also bounds the reserve below by the real file length.
    if (length != kHeaderSize + count * kEntrySize)
        return refuse("its length does not fit its chunk count");
    if (size > static_cast<std::uint64_t>(std::max<std::int64_t>(maxFileSize, 0)))
        return refuse("it describes a file larger than allowed");
    chunks.clear();
    chunks.reserve(count);
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char* entry = in + kHeaderSize + i * kEntrySize;
        TnvChunk chunk;
        chunk.Offset = static_cast<std::int64_t>(offset);
        chunk.Length = static_cast<std::int64_t>(GetNumber(entry, 4));
        // Only the last chunk may be shorter than the smallest one the chunker cuts.
        if (chunk.Length < 1 || chunk.Length > MaxChunkSize ||
            (chunk.Length < MinChunkSize && i + 1 != count))
            return refuse("a chunk's length is out of bounds");
        std::memcpy(chunk.Sha256.data(), entry + 4, chunk.Sha256.size());
        offset += static_cast<std::uint64_t>(chunk.Length);
        // Checked before the chunk is added, so no stored chunk reaches past the stated size,
        // which is already within maxFileSize.
        if (offset > size) return refuse("its chunks exceed the size it states");
        chunks.push_back(chunk);
    }
    if (offset != size) return refuse("its chunks do not cover the size it states");
    return true;
}

}  // namespace nv
