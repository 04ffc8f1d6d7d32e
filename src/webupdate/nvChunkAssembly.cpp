/*
 * Builds a target file from the pieces of an old file that it shares with a wanted chunk list. The
 * old file is cut into chunks and indexed by SHA-256, then each wanted chunk found there is copied
 * to its new offset. Chunks without a match are not written but returned as byte ranges in the
 * result.
 */
#include "webupdate/nvChunkAssembly.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "http/nvUtils.h"
#include "platform/Format.h"
#include "webupdate/nvMappedFile.h"

namespace nv {

namespace {

// pwrite may store fewer bytes than asked: if 60 of 100 go out at 0, the next turn writes 40 at
// 60.
bool WriteAt(int fd, const char* data, std::int64_t size, std::int64_t pos) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, static_cast<std::size_t>(size), static_cast<off_t>(pos));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= written;
        pos += written;
    }
    return true;
}

}  // namespace

bool AssembleFromChunks(const std::vector<TnvChunk>& wanted, const std::string& oldFile, const std::string& target,
                        TnvChunkAssembly& result, std::string& error) {
    result = TnvChunkAssembly();
    std::vector<TnvChunk> held;
    TnvMappedFile old;
    if (!ChunkFile(oldFile, held, error) || !old.Open(oldFile, error)) return false;
    // Points into held, which must not change from here on; of equal chunks the first is kept.
    std::map<std::array<unsigned char, 32>, const TnvChunk*> byHash;
    for (const TnvChunk& chunk : held)
        // The file may have changed since it was cut: only chunks that lie inside it count.
        if (chunk.Offset + chunk.Length <= static_cast<std::int64_t>(old.Size())) byHash.emplace(chunk.Sha256, &chunk);
    // Without O_CREAT the target must already exist, and O_NOFOLLOW refuses a symbolic link as its
    // last path component.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    // The last chunk gives the file size, so wanted must be sorted by offset.
    const std::int64_t size = wanted.empty() ? 0 : wanted.back().Offset + wanted.back().Length;
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = Format("cannot write \"%s\": %s", target.c_str(), SysErrorMessage(errno).c_str());
        if (fd >= 0) ::close(fd);
        return false;
    }
    for (const TnvChunk& chunk : wanted) {
        const auto found = byHash.find(chunk.Sha256);
        if (found != byHash.end() && found->second->Length == chunk.Length) {
            if (!WriteAt(fd, old.Data() + found->second->Offset, chunk.Length, chunk.Offset)) {
                error = Format("cannot write \"%s\": %s", target.c_str(), SysErrorMessage(errno).c_str());
                ::close(fd);
                return false;
            }
            result.Reused += chunk.Length;
        } else if (!result.Missing.empty() &&
                   result.Missing.back().Pos + result.Missing.back().Length == chunk.Offset) {
            // Adjacent gaps merge: 0+100 and 100+50 become one range of 150 bytes.
            result.Missing.back().Length += chunk.Length;
        } else {
            result.Missing.push_back({chunk.Offset, chunk.Length});
        }
    }
    // A delayed write error may show up only at close.
    if (::close(fd) != 0) {
        error = Format("cannot write \"%s\": %s", target.c_str(), SysErrorMessage(errno).c_str());
        return false;
    }
    return true;
}

}  // namespace nv
