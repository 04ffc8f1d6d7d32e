#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// Unpacks an archive of an application's content (tar, plain or compressed with gzip, xz or
// zstd, or zip) into a new folder, entry by entry and only under that folder. The archive may
// come from an attacker, so every entry is checked before anything is written:
// - its name is relative and has no ".." (a leading "./" is dropped) and its first segment is
//   none of ReservedNames;
// - it is a folder, a regular file, a symbolic link whose target stays in the folder (relative,
//   ".." only as leading segments and no more of them than the link's own depth) or a hard
//   link to a regular file unpacked before it; devices, FIFOs and sockets are refused;
// - it states its size, and the sizes together stay within MaxSize and the free space;
// - it names nothing twice, except a folder.
// Nothing is written through a link: every folder on the way is opened without following one.
// Files get their owner's read and write permission and keep only the execute bits.
class NV_EXPORT TnvArchiveUnpacker {
public:
    // The most the content may hold, in bytes; values below 1 are ignored.
    std::int64_t MaxSize() const { return maxSize_; }
    void SetMaxSize(std::int64_t value) { if (value > 0) maxSize_ = value; }
    // The most entries the archive may hold; values below 1 are ignored.
    int MaxEntries() const { return maxEntries_; }
    void SetMaxEntries(int value) { if (value > 0) maxEntries_ = value; }
    // Top-level names the archive must not hold (the installation's own files).
    std::set<std::string> ReservedNames;
    // The free bytes of the file system of a folder; GetFreeSpace unless replaced.
    std::function<std::int64_t(const std::string& folder)> FreeSpace;

    // Creates folder (which must not exist; its parent must) and unpacks archive into it. False,
    // with the reason in error, when the archive is refused or cannot be unpacked; folder is then
    // removed again with all that was written.
    bool Unpack(const std::string& archive, const std::string& folder, std::string& error) const;

private:
    std::int64_t maxSize_ = std::int64_t(4) << 30;
    int maxEntries_ = 100000;
};

// Removes path and everything under it without following links; true when nothing is left.
NV_EXPORT bool RemoveTree(const std::string& path);

}  // namespace nv
