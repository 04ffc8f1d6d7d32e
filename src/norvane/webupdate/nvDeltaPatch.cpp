#include "norvane/webupdate/nvDeltaPatch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/webupdate/nvMappedFile.h"

namespace nv {

namespace {

// zstd's bounds of a window on a 64-bit system.
constexpr int kMinWindowLog = 10;
constexpr int kMaxWindowLog = 31;

// The window that reaches from the end of the new file back to the start of the old one.
int WindowLogFor(std::size_t oldSize, std::size_t newSize) {
    const std::size_t span = oldSize + newSize + 1;
    int log = kMinWindowLog;
    while (log < kMaxWindowLog && (std::size_t{1} << log) < span) ++log;
    return log;
}

// The largest window a patch may ask for: enough for the old file and a result of at most
// maxResultSize, and never more than the library's limit. More would cost memory the patch
// does not need.
int MaxWindowLogFor(std::size_t oldSize, std::int64_t maxResultSize) {
    return WindowLogFor(oldSize,
                        static_cast<std::size_t>(std::max<std::int64_t>(maxResultSize, 0)));
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool MakeDeltaPatch(const std::string& oldFile, const std::string& newFile,
                    const std::string& patchFile, std::string& error) {
    TnvMappedFile oldData;
    TnvMappedFile newData;
    if (!oldData.Open(oldFile, error) || !newData.Open(newFile, error)) return false;
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    std::vector<char> patch(ZSTD_compressBound(newData.Size()));
    const auto failed = [&](std::size_t code) {
        if (!ZSTD_isError(code)) return false;
        error = Format("cannot make the patch: %s", ZSTD_getErrorName(code));
        return true;
    };
    if (!context) {
        error = "cannot make the patch: out of memory";
        return false;
    }
    // Level 3: what changed is mostly new bytes, which no level shrinks, and the old file's
    // matches are found by long-distance matching; level 19 took over a minute on 100 MiB and found
    // none of them there.
    if (failed(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 3)) ||
        failed(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1)) ||
        failed(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog,
                                      WindowLogFor(oldData.Size(), newData.Size()))) ||
        failed(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)) ||
        failed(ZSTD_CCtx_refPrefix(context.get(), oldData.Data(), oldData.Size())))
        return false;
    const std::size_t size =
        ZSTD_compress2(context.get(), patch.data(), patch.size(), newData.Data(), newData.Size());
    if (failed(size)) return false;
    const int fd = ::open(patchFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && WriteAll(fd, patch.data(), size);
    const int writeError = errno;
    if (fd >= 0 && ::close(fd) != 0 && written) {
        error =
            Format("cannot write \"%s\": %s", patchFile.c_str(), SysErrorMessage(errno).c_str());
        return false;
    }
    if (!written) {
        error = Format("cannot write \"%s\": %s", patchFile.c_str(),
                       SysErrorMessage(writeError).c_str());
        return false;
    }
    return true;
}

bool ApplyDeltaPatch(const std::string& oldFile, const std::string& patchFile,
                     const std::string& resultFile, std::int64_t maxResultSize,
                     std::string& error) {
    // Emptied first: whatever is refused below leaves nothing of an earlier result.
    const int fd = ::open(resultFile.c_str(), O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error =
            Format("cannot write \"%s\": %s", resultFile.c_str(), SysErrorMessage(errno).c_str());
        return false;
    }
    const auto refuse = [&](const std::string& why) {
        error = why;
        ::close(fd);
        return false;
    };
    TnvMappedFile oldData;
    TnvMappedFile patch;
    if (!oldData.Open(oldFile, error) || !patch.Open(patchFile, error)) return refuse(error);
    // One frame, nothing after it, and the size it makes stated and within the bound.
    if (ZSTD_findFrameCompressedSize(patch.Data(), patch.Size()) != patch.Size())
        return refuse("the patch is not one zstd frame");
    const unsigned long long resultSize = ZSTD_getFrameContentSize(patch.Data(), patch.Size());
    if (resultSize == ZSTD_CONTENTSIZE_ERROR || resultSize == ZSTD_CONTENTSIZE_UNKNOWN)
        return refuse("the patch does not state the size of its result");
    if (resultSize > static_cast<unsigned long long>(std::max<std::int64_t>(maxResultSize, 0)))
        return refuse(Format("the patch would make %llu bytes, more than the %lld allowed",
                             resultSize, static_cast<long long>(maxResultSize)));
    // Decoded straight into the mapped result: no window buffer besides the two files. The
    // space is taken first, so that a full disk is an error here and not a fault while writing.
    const std::size_t size = static_cast<std::size_t>(resultSize);
    void* target = MAP_FAILED;
    const int reserved = size > 0 ? ::posix_fallocate(fd, 0, static_cast<off_t>(size)) : 0;
    if (size > 0 && reserved == 0)
        target = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (size > 0 && target == MAP_FAILED) {
        const std::string why = Format("cannot write \"%s\": %s", resultFile.c_str(),
                                       SysErrorMessage(reserved != 0 ? reserved : errno).c_str());
        const bool emptied = ::ftruncate(fd, 0) == 0;
        return refuse(emptied ? why : why + ", and it cannot be emptied");
    }
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    char empty = 0;
    std::size_t made = 0;
    if (context &&
        !ZSTD_isError(made =
                          ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax,
                                                 MaxWindowLogFor(oldData.Size(), maxResultSize))) &&
        !ZSTD_isError(made = ZSTD_DCtx_refPrefix(context.get(), oldData.Data(), oldData.Size())))
        made = ZSTD_decompressDCtx(context.get(), size > 0 ? target : &empty, size, patch.Data(),
                                   patch.Size());
    bool ok = context && !ZSTD_isError(made) && made == size;
    if (!context)
        error = "cannot apply the patch: out of memory";
    else if (!ok)
        error = ZSTD_isError(made) ? Format("the patch does not apply: %s", ZSTD_getErrorName(made))
                                   : std::string("the patch made fewer bytes than it states");
    if (size > 0) ::munmap(target, size);
    if (!ok && ::ftruncate(fd, 0) != 0) error += ", and the result cannot be emptied";
    if (::close(fd) != 0 && ok) {
        error =
            Format("cannot write \"%s\": %s", resultFile.c_str(), SysErrorMessage(errno).c_str());
        ok = false;
    }
    return ok;
}

}  // namespace nv
