#include "norvane/webupdate/nvChunkAssembly.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/webupdate/nvMappedFile.h"

namespace nv {

namespace {

bool WriteAt(int fd, const char* data, std::int64_t size, std::int64_t pos) {
    while (size > 0) {
        const ssize_t written =
            ::pwrite(fd, data, static_cast<std::size_t>(size), static_cast<off_t>(pos));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= written;
        pos += written;
    }
    return true;
}

// The chunks of the old file, cut in segments side by side on several threads: a segment's
// first chunks differ from what one pass would cut, until its cuts meet the content's again a
// chunk or two later, which costs a few chunks of the old file and none of the new.
std::vector<TnvChunk> ChunksInSegments(const TnvMappedFile& file) {
    constexpr std::int64_t kMinSegmentSize = std::int64_t{16} << 20;
    const auto size = static_cast<std::int64_t>(file.Size());
    const std::int64_t threads = std::clamp<std::int64_t>(
        size / kMinSegmentSize, 1, std::max(1u, std::thread::hardware_concurrency()));
    const std::int64_t segment = (size + threads - 1) / threads;
    std::vector<std::vector<TnvChunk>> parts(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    const auto* data = reinterpret_cast<const unsigned char*>(file.Data());
    for (std::int64_t i = 0; i < threads; ++i) {
        const std::int64_t start = i * segment;
        const std::int64_t length = std::min(segment, size - start);
        workers.emplace_back([&, i, start, length] {
            ChunkData(data + start, length, start, parts[static_cast<std::size_t>(i)]);
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::vector<TnvChunk> chunks;
    for (const std::vector<TnvChunk>& part : parts)
        chunks.insert(chunks.end(), part.begin(), part.end());
    return chunks;
}

// Copies length bytes of the old file from `from` to `to` in the target: in the kernel where the
// file system can, through the mapping otherwise.
bool CopyRange(const TnvMappedFile& old, int target, std::int64_t from, std::int64_t to,
               std::int64_t length) {
    loff_t in = from;
    loff_t out = to;
    while (length > 0) {
        const ssize_t copied = ::copy_file_range(old.Descriptor(), &in, target, &out,
                                                 static_cast<std::size_t>(length), 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            return WriteAt(target, old.Data() + in, length, out);
        if (copied == 0) errno = EIO;  // the old file ended early: it changed under the copy
        if (copied <= 0) return false;
        length -= copied;
    }
    return true;
}

}  // namespace

bool AssembleFromChunks(const std::vector<TnvChunk>& wanted, const std::string& oldFile,
                        const std::string& target, TnvChunkAssembly& result, std::string& error) {
    result = TnvChunkAssembly();
    TnvMappedFile old;
    if (!old.Open(oldFile, error)) return false;
    const std::vector<TnvChunk> held = ChunksInSegments(old);
    std::map<std::array<unsigned char, 32>, const TnvChunk*> byHash;
    for (const TnvChunk& chunk : held) byHash.emplace(chunk.Sha256, &chunk);
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    const std::int64_t size = wanted.empty() ? 0 : wanted.back().Offset + wanted.back().Length;
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = Format("cannot write \"%s\": %s", target.c_str(), SysErrorMessage(errno).c_str());
        if (fd >= 0) ::close(fd);
        return false;
    }
    // The chunks found, joined into runs where they follow each other in both files.
    struct TCopy {
        std::int64_t From, To, Length;
    };
    std::vector<TCopy> copies;
    for (const TnvChunk& chunk : wanted) {
        const auto found = byHash.find(chunk.Sha256);
        if (found != byHash.end() && found->second->Length == chunk.Length) {
            const std::int64_t from = found->second->Offset;
            if (!copies.empty() && copies.back().From + copies.back().Length == from &&
                copies.back().To + copies.back().Length == chunk.Offset)
                copies.back().Length += chunk.Length;
            else
                copies.push_back({from, chunk.Offset, chunk.Length});
            result.Reused += chunk.Length;
        } else if (!result.Missing.empty() &&
                   result.Missing.back().Pos + result.Missing.back().Length == chunk.Offset) {
            result.Missing.back().Length += chunk.Length;
        } else {
            result.Missing.push_back({chunk.Offset, chunk.Length});
        }
    }
    for (const TCopy& copy : copies) {
        if (!CopyRange(old, fd, copy.From, copy.To, copy.Length)) {
            error =
                Format("cannot write \"%s\": %s", target.c_str(), SysErrorMessage(errno).c_str());
            ::close(fd);
            return false;
        }
    }
    if (::close(fd) != 0) {
        error = Format("cannot write \"%s\": %s", target.c_str(), SysErrorMessage(errno).c_str());
        return false;
    }
    return true;
}

void JoinRanges(std::vector<TnvByteRange>& ranges, std::size_t maxCount) {
    if (maxCount == 0 || ranges.size() <= maxCount) return;
    // The gap below which every gap is joined: the (size - maxCount)-th smallest. Gaps as large
    // as it are joined from the first on until enough are.
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < ranges.size(); ++i)
        gaps.push_back(ranges[i].Pos - ranges[i - 1].Pos - ranges[i - 1].Length);
    std::vector<std::int64_t> sorted = gaps;
    const std::size_t joins = ranges.size() - maxCount;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(joins - 1),
                     sorted.end());
    const std::int64_t limit = sorted[joins - 1];
    std::size_t below = 0;
    for (const std::int64_t gap : gaps) below += gap < limit;
    std::size_t equalJoins = joins - below;
    std::vector<TnvByteRange> joined{ranges.front()};
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        const std::int64_t gap = gaps[i - 1];
        if (gap < limit || (gap == limit && equalJoins > 0)) {
            if (gap == limit) --equalJoins;
            joined.back().Length = ranges[i].Pos + ranges[i].Length - joined.back().Pos;
        } else {
            joined.push_back(ranges[i]);
        }
    }
    ranges = std::move(joined);
}

}  // namespace nv
