#include "tools/nvgetResume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "norvane/platform/Exception.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/Stream.h"
#include "norvane/platform/StringList.h"

namespace nv {

namespace {

// Load compares this line exactly, so changing it makes records saved before unusable.
const char* const kHeader = "nvget-resume 1";

// Cuts each part's progress at the first hole of the data file within it; with no data file no
// part counts anything.
void CountOnlyBytesHeld(const std::string& dataPath, TnvResourceStateList& parts) {
    const int fd = ::open(dataPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    for (int i = 0; i < parts.Count(); ++i) {
        TnvResourceStateItem* part = parts.Items(i);
        if (part->BytesProceed() == 0) continue;
        // The end of a file counts as a hole, so a file without gaps yields its size. A part at
        // 1000 with 500 counted and a hole at 1200 keeps 200; a position past the end fails and
        // keeps 0.
        const off_t hole = fd < 0 ? -1 : ::lseek(fd, part->ResourcePos(), SEEK_HOLE);
        const std::int64_t held =
            hole < 0 ? 0 : std::max<std::int64_t>(0, hole - part->ResourcePos());
        if (held < part->BytesProceed()) part->SetBytesProceed(held);
    }
    if (fd >= 0) ::close(fd);
}

// Whether `path` is a plain file of this user with no other name: one the download may have made
// and may write. A link, or a file linked under another name, is someone else's.
bool IsOwnPlainFile(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
           status.st_uid == ::geteuid();
}

}  // namespace

std::string TResumeRecord::DataFileName(int n) const {
    return n == 1 ? localFile_ + ".nvpart" : Format("%s.%d.nvpart", localFile_.c_str(), n);
}

bool TResumeRecord::IsDataFileName(const std::string& path) const {
    for (int n = 1; n <= kDataFileNames; ++n)
        if (path == DataFileName(n)) return true;
    return false;
}

void TResumeRecord::CreateDataFile() {
    // Free, or a plain file of this user's with no other name (what a run killed before its
    // first record leaves), which goes: the data file is always made afresh, and nothing else
    // is written through.
    const auto usable = [](const std::string& path) {
        return !EntryExists(path) || IsOwnPlainFile(path);
    };
    for (int n = 1; n <= kDataFileNames; ++n) {
        const std::string candidate = DataFileName(n);
        if (!usable(candidate) || !usable(candidate + "~")) continue;
        if (EntryExists(candidate)) DeleteFile(candidate);
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;  // taken meanwhile
        if (fd < 0)
            throw Exception(Format("Cannot create \"%s\": %s", candidate.c_str(),
                                   SysErrorMessage(errno).c_str()));
        ::close(fd);
        dataPath_ = candidate;
        return;
    }
    throw Exception(Format("Cannot create a data file beside \"%s\": %d names are taken",
                           localFile_.c_str(), kDataFileNames));
}

void TResumeRecord::Save(const std::string& url, const TnvResourceStateList& parts) const {
    std::ostringstream text;
    text << kHeader << "\n" << "url " << url << "\n" << "size " << parts.ResourceSize() << "\n";
    text << "data " << ExtractFileName(dataPath_) << "\n";
    // The version the parts hold, so that a resource changed in between is not resumed.
    if (!parts.ETag().empty()) text << "etag " << parts.ETag() << "\n";
    if (!parts.LastModified().empty()) text << "modified " << parts.LastModified() << "\n";
    for (int i = 0; i < parts.Count(); ++i) {
        const TnvResourceStateItem* part = parts.Items(i);
        text << "part " << part->ResourcePos() << " " << part->BytesToProceed() << " " << part->BytesProceed() << "\n";
    }
    // Private to the user, and made anew: a link planted at the temporary name is removed, not
    // followed, and the rename replaces a link at the record's name instead of writing through it.
    const std::string temporary = path_ + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const std::string data = text.str();
    bool written = fd >= 0;
    for (std::size_t done = 0; written && done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<std::size_t>(n);
    }
    written = written && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!written || !RenameFile(temporary, path_)) {
        const std::string reason = SysErrorMessage(errno);
        DeleteFile(temporary);
        throw Exception(Format("Cannot save the resume record \"%s\": %s", path_.c_str(), reason.c_str()));
    }
}

bool TResumeRecord::Load(const std::string& url, TnvResourceStateList& parts) {
    parts.Clear();
    if (!FileExists(path_)) return false;
    TStringList lines;
    try {
        lines.LoadFromFile(path_);
    } catch (const Exception&) {
        return false;
    }
    if (lines.Count() < 3 || lines[0] != kHeader || lines[1] != "url " + url) return false;
    long long size = 0;
    if (std::sscanf(lines[2].c_str(), "size %lld", &size) != 1 || size < 0) return false;
    TnvResourceStateList loaded;
    loaded.SetResourceSize(size);
    int line = 3;
    std::string eTag, lastModified;
    std::string dataPath = localFile_ + ".nvpart";  // a record that names no data file had this one
    for (; line < lines.Count(); ++line) {
        if (lines[line].rfind("data ", 0) == 0) {
            // Only a name CreateDataFile gives: a record never points the data at another file.
            const std::string path = ExtractFilePath(localFile_) + lines[line].substr(5);
            if (!IsDataFileName(path)) return false;
            dataPath = path;
        } else if (lines[line].rfind("etag ", 0) == 0)
            eTag = lines[line].substr(5);
        else if (lines[line].rfind("modified ", 0) == 0)
            lastModified = lines[line].substr(9);
        else
            break;
    }
    loaded.SetValidators(eTag, lastModified);
    for (int i = line; i < lines.Count(); ++i) {
        long long pos = 0, toProceed = 0, proceed = 0;
        if (std::sscanf(lines[i].c_str(), "part %lld %lld %lld", &pos, &toProceed, &proceed) != 3 || pos < 0 ||
            toProceed < 0 || proceed < 0 || (toProceed > 0 && proceed > toProceed) || (size > 0 && pos + proceed > size))
            return false;
        auto* part = static_cast<TnvResourceStateItem*>(loaded.Add());
        part->SetResourcePos(pos);
        part->SetBytesToProceed(toProceed);
        part->SetBytesProceed(proceed);
    }
    if (loaded.Count() == 0) return false;
    // Compressed data is written under the name with "~" appended: that one must be free or ours
    // too.
    if (!IsOwnPlainFile(dataPath) ||
        !(!EntryExists(dataPath + "~") || IsOwnPlainFile(dataPath + "~")))
        return false;
    dataPath_ = dataPath;
    CountOnlyBytesHeld(dataPath_, loaded);
    parts.Assign(&loaded);
    return true;
}

void TResumeRecord::Remove() const { DeleteFile(path_); }

}  // namespace nv
