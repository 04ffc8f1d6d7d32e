#pragma once

#include <cstddef>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// The whole content of a file, mapped read-only for as long as the object lives. An empty file
// maps to no data and a size of 0. Only for files of the engine's own (the update folder's, the
// publisher's): a file cut short by someone else while it is mapped faults its reader.
class NV_EXPORT TnvMappedFile {
public:
    TnvMappedFile() = default;
    TnvMappedFile(const TnvMappedFile&) = delete;
    TnvMappedFile& operator=(const TnvMappedFile&) = delete;
    ~TnvMappedFile();

    // False, with the reason in error, when path is no file that can be read.
    bool Open(const std::string& path, std::string& error);
    const char* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace nv
