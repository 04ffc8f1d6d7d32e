/*
 * Unpacks an update archive into a new folder in two passes over the file. The first pass reads
 * the headers, and CheckEntry judges each entry against the TListing of those before it; a refusal
 * there comes before anything is written. The second pass opens the archive again and ExtractEntry
 * writes the entries, relying on the names and link targets having been checked. It works from
 * folder descriptors opened without following links. When the second pass fails, the new folder is
 * removed and the reason is left in the error text.
 */
#include "norvane/webupdate/nvArchiveUnpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

// A name from the archive as it may be shown: control characters become "?".
std::string Shown(const std::string& name) {
    std::string shown = name;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and so as
    // control characters where char is signed.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return shown;
}

using TArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Owns one file descriptor, with -1 for none, and closes it exactly once; copying is barred
// because two owners would close the same number.
class TFd {
public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd() { if (fd_ >= 0) ::close(fd_); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    // The swap hands the old descriptor to the temporary on the right, whose destructor closes it.
    // OpenParent relies on this when it steps from one folder to the next.
    TFd& operator=(TFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

TArchive OpenArchive(const std::string& path, std::string& error) {
    TArchive reader(archive_read_new(), archive_read_free);
    // Only the formats and filters an update may use; each is read by the library, no program.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        // The message belongs to the reader, so it is copied into error before the reader is freed
        // on return. Callers recognise the failure by the null reader.
        error = Format("the archive cannot be read: %s", archive_error_string(reader.get()));
        return TArchive(nullptr, archive_read_free);
    }
    return reader;
}

// Drops empty and "." segments but keeps "..", which the callers judge. "a//./b/" gives "a" and
// "b", so different spellings of one path compare equal once they are joined again.
std::vector<std::string> Segments(const std::string& path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string segment = path.substr(start, end - start);
        if (!segment.empty() && segment != ".") segments.push_back(segment);
        start = end + 1;
    }
    return segments;
}

// The entry's name as segments; empty (with the reason) when it may not be unpacked.
std::vector<std::string> EntrySegments(const char* name, std::string& problem) {
    if (!name || !*name) {
        problem = "an entry has no name";
        return {};
    }
    const std::string text = name;
    if (text[0] == '/') {
        problem = "the entry \"" + Shown(text) + "\" has an absolute name";
        return {};
    }
    std::vector<std::string> segments = Segments(text);
    // A ".." is refused wherever it stands, even in "a/../b", so no later step has to resolve one.
    for (const std::string& segment : segments)
        if (segment == "..") {
            problem = "the entry \"" + Shown(text) + "\" leads out of the folder with \"..\"";
            return {};
        }
    // A name such as "./" has no segments left. Refusing it guarantees at least one segment
    // whenever problem is empty, which segments[0] and segments.back() depend on.
    if (segments.empty()) problem = "the entry \"" + Shown(text) + "\" names the folder itself";
    return segments;
}

// Whether a link with this target, at the depth of its folder, resolves inside the folder: it
// is relative, and its ".." come first and climb no higher than the link's own folder. The
// folders on the way are real ones (nothing is unpacked through a link), so climbing is safe.
bool LinkStaysInside(const std::string& target, std::size_t depth) {
    if (target.empty() || target[0] == '/') return false;
    std::size_t climbs = 0;
    bool descended = false;
    // For a link "a/b/link" the depth is 2: "../../lib/x" climbs twice and passes, "../../../x"
    // climbs a third time and fails. "lib/../x" fails as well, because "lib" might itself be a
    // link and ".." would then lead elsewhere.
    for (const std::string& segment : Segments(target)) {
        if (segment != "..") {
            descended = true;
        } else if (descended || ++climbs > depth) {
            return false;
        }
    }
    return true;
}

std::string Joined(const std::vector<std::string>& segments) {
    std::string path;
    for (const std::string& segment : segments) path += (path.empty() ? "" : "/") + segment;
    return path;
}

// What was seen of the entries in the checking pass.
struct TListing {
    // The sum of the regular files' stated sizes; CheckEntry keeps it from exceeding the
    // unpacker's MaxSize.
    std::int64_t Size = 0;
    std::set<std::string> Files;    // regular files, the targets hard links may have
    std::set<std::string> Folders;  // named again without harm
    std::set<std::string> Links;    // nothing is unpacked under them
};

// Checks one entry; the reason in problem when it is refused.
void CheckEntry(archive_entry* entry, const TnvArchiveUnpacker& unpacker, TListing& listing, std::string& problem) {
    const std::vector<std::string> segments = EntrySegments(archive_entry_pathname(entry), problem);
    if (!problem.empty()) return;
    const std::string name = Joined(segments);
    // Only the first segment is compared, as the reserved names lie directly in the installation:
    // with "data" reserved, "data/x" is refused and "lib/data" passes.
    if (unpacker.ReservedNames.count(segments[0])) {
        problem = "the entry \"" + Shown(name) + "\" has a name the installation keeps for itself";
        return;
    }
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        const std::vector<std::string> target = EntrySegments(hardlink, problem);
        if (!problem.empty()) return;
        // The target must come earlier in the archive, because the second pass makes the link at
        // once and needs the file to exist. It adds nothing to the size.
        if (!listing.Files.count(Joined(target))) {
            problem = "the hard link \"" + Shown(name) + "\" points to no file of the archive before it";
            return;
        }
    } else {
        switch (archive_entry_filetype(entry)) {
            case AE_IFREG:
                // The size counts towards the limit and the disk space here, and WriteFile later
                // holds the data to it, so an entry without one cannot be accepted.
                if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) {
                    problem = "the entry \"" + Shown(name) + "\" does not state its size";
                    return;
                }
                // Compared before it is added: stated sizes near the largest number cannot wrap.
                if (archive_entry_size(entry) > unpacker.MaxSize() - listing.Size) {
                    problem = Format("the archive's content is larger than %lld bytes",
                                     static_cast<long long>(unpacker.MaxSize()));
                    return;
                }
                listing.Size += archive_entry_size(entry);
                break;
            case AE_IFDIR:
                break;
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(entry);
                // The link's own name is not a folder, hence one less than the number of segments.
                if (!target || !LinkStaysInside(target, segments.size() - 1)) {
                    problem = "the link \"" + Shown(name) + "\" points out of the folder";
                    return;
                }
                break;
            }
            default:
                problem = "the entry \"" + Shown(name) + "\" is a device, FIFO or socket";
                return;
        }
    }
    // Tests each folder above the entry: for "a/b/c" these are "a" and "a/b". The entry's own name
    // is left to the test for duplicates.
    for (std::size_t i = 1; i < segments.size(); ++i)
        if (listing.Links.count(Joined({segments.begin(), segments.begin() + static_cast<long>(i)}))) {
            problem = "the entry \"" + Shown(name) + "\" lies under a link";
            return;
        }
    const bool folder = !archive_entry_hardlink(entry) && archive_entry_filetype(entry) == AE_IFDIR;
    const bool seen = listing.Files.count(name) || listing.Folders.count(name) || listing.Links.count(name);
    // Only a folder may be named again, and only as a folder; a file and a folder of the same name
    // are refused like two files.
    if (seen && !(folder && listing.Folders.count(name))) {
        problem = "the archive names \"" + Shown(name) + "\" twice";
        return;
    }
    // Hard links end up among the files, so a later hard link may point to one.
    if (folder)
        listing.Folders.insert(name);
    else if (archive_entry_symlink(entry))
        listing.Links.insert(name);
    else
        listing.Files.insert(name);
}

// The folder of the entry's parent, opened segment by segment without following a link and made
// where missing; -1 (errno set) when that cannot be done.
TFd OpenParent(int root, const std::vector<std::string>& segments) {
    // Works on a duplicate, since each step closes the folder it leaves and root has to stay open
    // for the next entry.
    TFd current(::dup(root));
    for (std::size_t i = 0; i + 1 < segments.size() && current.Get() >= 0; ++i) {
        // O_NOFOLLOW guards only the last part of a path, so each segment is opened on its own.
        // The loop stops before the entry's own name: "bin/app" opens "bin", and a single name
        // yields the root itself.
        int next = ::openat(current.Get(), segments[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && ::mkdirat(current.Get(), segments[i].c_str(), 0755) == 0)
            next = ::openat(current.Get(), segments[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        current = TFd(next);
    }
    return current;
}

// Writes the entry's data to a new file; false with the reason in problem.
bool WriteFile(archive* reader, archive_entry* entry, int parent, const std::string& leaf, const std::string& name,
               std::string& problem) {
    // Only the execute bits come from the archive: 0600 becomes 0644, 0777 becomes 0755, and
    // set-user-ID bits are dropped.
    const mode_t mode = static_cast<mode_t>((archive_entry_perm(entry) & 0111) | 0644);
    // O_EXCL fails on any existing name, a link included, so nothing is overwritten. The file
    // stays private to its owner until its content is complete.
    TFd file(::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Get() < 0) {
        problem = Format("cannot create \"%s\": %s", Shown(name).c_str(), SysErrorMessage(errno).c_str());
        return false;
    }
    // The header's size bounds the data: the library reads no more of an entry than that.
    const std::int64_t size = archive_entry_size(entry);
    std::int64_t written = 0;
    char buffer[64 * 1024];
    for (la_ssize_t got; (got = archive_read_data(reader, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            problem = Format("the archive is damaged at \"%s\": %s", Shown(name).c_str(), archive_error_string(reader));
            return false;
        }
        written += got;
        // Tested before the block is written, so the file on disk does not grow past the stated
        // size.
        if (written > size) {
            problem = "the entry \"" + Shown(name) + "\" holds more than its stated size";
            return false;
        }
        // A write may take only part of the block or be interrupted by a signal; the loop carries
        // on from the bytes already written.
        for (la_ssize_t done = 0; done < got;) {
            const ssize_t step = ::write(file.Get(), buffer + done, static_cast<std::size_t>(got - done));
            if (step < 0 && errno == EINTR) continue;
            if (step <= 0) {
                problem = Format("cannot write \"%s\": %s", Shown(name).c_str(), SysErrorMessage(errno).c_str());
                return false;
            }
            done += step;
        }
    }
    if (written != size) {
        problem = "the entry \"" + Shown(name) + "\" holds less than its stated size";
        return false;
    }
    // The mode is set through the descriptor, which the umask does not affect. The fsync brings
    // out errors of delayed writes while the update can still be refused.
    if (::fchmod(file.Get(), mode) != 0 || ::fsync(file.Get()) != 0) {
        problem = Format("cannot write \"%s\": %s", Shown(name).c_str(), SysErrorMessage(errno).c_str());
        return false;
    }
    return true;
}

bool ExtractEntry(archive* reader, archive_entry* entry, int root, std::string& problem) {
    const std::vector<std::string> segments = EntrySegments(archive_entry_pathname(entry), problem);
    const std::string name = Joined(segments);
    TFd parent = OpenParent(root, segments);
    if (parent.Get() < 0) {
        problem = Format("cannot make the folder of \"%s\": %s", Shown(name).c_str(), SysErrorMessage(errno).c_str());
        return false;
    }
    const std::string& leaf = segments.back();
    int result = 0;
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        const std::vector<std::string> target = EntrySegments(hardlink, problem);
        TFd targetParent = OpenParent(root, target);
        result = targetParent.Get() < 0 ? -1 : ::linkat(targetParent.Get(), target.back().c_str(), parent.Get(), leaf.c_str(), 0);
    } else if (archive_entry_filetype(entry) == AE_IFDIR) {
        result = ::mkdirat(parent.Get(), leaf.c_str(), 0755);
        // The folder may exist because OpenParent made it for an earlier entry or because the
        // archive names it twice. It is accepted only if it is a real folder; for anything else
        // errno still holds EEXIST for the message.
        if (result != 0 && errno == EEXIST) {
            struct stat status {};
            result = ::fstatat(parent.Get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode) ? 0 : -1;
        }
    } else if (archive_entry_filetype(entry) == AE_IFLNK) {
        // Does not replace an existing name: a link named like a folder already made for earlier
        // entries ends the unpacking.
        result = ::symlinkat(archive_entry_symlink(entry), parent.Get(), leaf.c_str());
    } else {
        return WriteFile(reader, entry, parent.Get(), leaf, name, problem);
    }
    if (result == 0) return true;
    problem = Format("cannot create \"%s\": %s", Shown(name).c_str(), SysErrorMessage(errno).c_str());
    return false;
}

}  // namespace

// Reports failure through the result instead of throwing. A path that does not exist counts as
// removed, which Stage needs when nothing was staged before.
bool RemoveTree(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);  // removes links, never what they point to
    return !error && !EntryExists(path);
}

bool TnvArchiveUnpacker::Unpack(const std::string& archivePath, const std::string& folder, std::string& error) const {
    // CheckEntry reports a refusal only through this text, so a leftover message would look like
    // one.
    error.clear();
    // First every entry is checked, without writing: a refused archive leaves nothing behind.
    TArchive reader = OpenArchive(archivePath, error);
    if (!reader) return false;
    TListing listing;
    int entries = 0;
    archive_entry* entry = nullptr;
    // A warning from the library still lets the entry through; only a status worse than that stops
    // the pass.
    for (int status; (status = archive_read_next_header(reader.get(), &entry)) != ARCHIVE_EOF;) {
        if (status < ARCHIVE_WARN) {
            error = Format("the archive is damaged: %s", archive_error_string(reader.get()));
            return false;
        }
        // Exactly maxEntries_ entries are allowed; the next one is refused.
        if (++entries > maxEntries_) {
            error = Format("the archive holds more than %d entries", maxEntries_);
            return false;
        }
        CheckEntry(entry, *this, listing, error);
        if (!error.empty()) return false;
    }
    // The folder itself does not exist yet, so the space is measured at its parent, or at "." for
    // a bare name.
    const std::string parent = ExtractFileDir(ExcludeTrailingPathDelimiter(folder));
    const std::int64_t free = FreeSpace ? FreeSpace(parent.empty() ? "." : parent) : GetFreeSpace(parent.empty() ? "." : parent);
    // Room for the folders and the file system's own blocks besides the data.
    const std::int64_t needed = listing.Size + listing.Size / 16 + (std::int64_t(1) << 20);
    // A negative number means that the free space is unknown, and the test is skipped. For 160 MiB
    // of files the need is 160 + 10 + 1 = 171 MiB.
    if (free >= 0 && free < needed) {
        error = Format("the disk has %lld bytes free, the update needs %lld", static_cast<long long>(free),
                       static_cast<long long>(needed));
        return false;
    }

    // Fails when the name exists, so unpacking starts in an empty folder and the removal below
    // deletes only what this call made.
    if (::mkdir(folder.c_str(), 0755) != 0) {
        error = Format("cannot create the folder \"%s\": %s", folder.c_str(), SysErrorMessage(errno).c_str());
        return false;
    }
    const TFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The reader only moves forward, so the second pass needs a new one. If the folder could not
    // be opened, the null reader skips the loop and leads to the cleanup.
    reader = root.Get() < 0 ? TArchive(nullptr, archive_read_free) : OpenArchive(archivePath, error);
    bool unpacked = static_cast<bool>(reader);
    while (unpacked) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) {
            error = Format("the archive is damaged: %s", archive_error_string(reader.get()));
            unpacked = false;
        } else {
            unpacked = ExtractEntry(reader.get(), entry, root.Get(), error);
        }
    }
    if (unpacked) unpacked = ::fsync(root.Get()) == 0;
    if (!unpacked) {
        // The text is still empty when opening the folder or its fsync failed; errno then gives
        // the reason, and it must be read before RemoveTree can change it.
        if (error.empty()) error = Format("cannot write into \"%s\": %s", folder.c_str(), SysErrorMessage(errno).c_str());
        RemoveTree(folder);
    }
    return unpacked;
}

}  // namespace nv
