/*
 * Maps a regular file read-only so that its bytes can be used as plain memory; the destructor
 * gives back the mapping and the descriptor.
 */
#include "norvane/webupdate/nvMappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Format.h"

namespace nv {

TnvMappedFile::~TnvMappedFile() {
    // Skipped where Open made no mapping, as for an empty file.
    if (data_) ::munmap(const_cast<char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
}

bool TnvMappedFile::Open(const std::string& path, std::string& error) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error = Format("cannot read \"%s\": %s", path.c_str(), SysErrorMessage(errno).c_str());
        return false;
    }
    struct stat status {};
    // Folders, pipes and devices are refused, as their st_size does not tell how much can be
    // mapped.
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = Format("cannot read \"%s\": it is not a file", path.c_str());
        return false;
    }
    size_ = static_cast<std::size_t>(status.st_size);
    // mmap rejects a length of zero, so an empty file succeeds without a mapping.
    if (size_ == 0) return true;
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (data == MAP_FAILED) {
        error = Format("cannot read \"%s\": %s", path.c_str(), SysErrorMessage(errno).c_str());
        // Reset so that no size is left standing without data behind it.
        size_ = 0;
        return false;
    }
    data_ = static_cast<const char*>(data);
    return true;
}

}  // namespace nv
