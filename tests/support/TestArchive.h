#pragma once

#include <string>
#include <vector>

namespace nv::test {

// One entry of an archive made by a test.
struct ArchiveEntry {
    enum Kind { File, Folder, Symlink, Hardlink, Fifo, Device };
    std::string Name;
    Kind Type = File;
    std::string Data;    // a file's content; a link's target
    int Mode = 0644;
};

enum class ArchiveFormat { Tar, TarGz, TarXz, TarZstd, Zip };

// Writes the entries, in their order and with their names exactly as given, as an archive of
// the format at path; raises std::runtime_error when it cannot.
void WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries,
                  ArchiveFormat format = ArchiveFormat::TarGz);

}  // namespace nv::test
