/*
 * Writes a list of in-memory entries to disk as a tar or zip archive through libarchive. The
 * format and compression filter are chosen first, then the file is opened, then each entry's
 * header goes out before its data, and the close completes the archive; libarchive expects this
 * order. A failed open, header, data write or close becomes an exception with libarchive's text,
 * and the unique_ptr deleters free the handles on that way out too.
 */
#include "support/TestArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

namespace nv::test {

void WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries, ArchiveFormat format) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    if (format == ArchiveFormat::Zip) {
        archive_write_set_format_zip(writer.get());
    } else {
        // Plain Tar matches none of the three filter lines, so it stays uncompressed.
        archive_write_set_format_pax_restricted(writer.get());
        if (format == ArchiveFormat::TarGz) archive_write_add_filter_gzip(writer.get());
        if (format == ArchiveFormat::TarXz) archive_write_add_filter_xz(writer.get());
        if (format == ArchiveFormat::TarZstd) archive_write_add_filter_zstd(writer.get());
    }
    if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer.get()));
    for (const ArchiveEntry& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.Name.c_str());
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(item.Mode));
        // A fixed time keeps the entries independent of when the test runs.
        archive_entry_set_mtime(entry.get(), 0, 0);
        switch (item.Type) {
            case ArchiveEntry::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // Tar stores the size ahead of the data, so it must be known before the header is
                // written.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.Data.size()));
                break;
            case ArchiveEntry::Folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case ArchiveEntry::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), item.Data.c_str());
                break;
            case ArchiveEntry::Hardlink:
                // A hard link is a regular file entry with a link target: Data names that target
                // and is not written as content.
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), item.Data.c_str());
                break;
            case ArchiveEntry::Fifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
            case ArchiveEntry::Device:
                archive_entry_set_filetype(entry.get(), AE_IFCHR);
                // The device number goes into the header alone; no node is created, so no
                // privilege is needed.
                archive_entry_set_rdev(entry.get(), makedev(1, 3));
                break;
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer.get()));
        // An empty file is complete with its header of size 0.
        if (item.Type == ArchiveEntry::File && !item.Data.empty() &&
            archive_write_data(writer.get(), item.Data.data(), item.Data.size()) < 0)
            throw std::runtime_error(archive_error_string(writer.get()));
    }
    // Closed explicitly because the last buffered bytes go out here, and the deleter would discard
    // the result.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer.get()));
}

}  // namespace nv::test
