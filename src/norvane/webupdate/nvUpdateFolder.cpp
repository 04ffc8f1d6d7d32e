/*
 * Names the files of the update folder and creates, keeps or replaces them there. UpdateFileName
 * picks the final name, PrepareDownloadFile readies the partial file for writing, and
 * MoveIntoPlace renames it once the caller has finished with it. Failures of system calls come
 * back as a sentence with the path and the system's reason.
 */
#include "norvane/webupdate/nvUpdateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "norvane/http/nvSafeFileName.h"
#include "norvane/http/nvUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/transfer/nvUrlParser.h"

namespace nv {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Failure(const char* what, const std::string& path, int error) {
    return Format("cannot %s \"%s\": %s", what, path.c_str(), SysErrorMessage(error).c_str());
}

}  // namespace

std::string UpdateFileName(const std::string& preferred, const std::string& url) {
    std::string name;
    if (!preferred.empty()) {
        name = PlainFileName(preferred);
    } else {
        TnvUrlParser parser;
        // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is taken as the
        // name.
        if (!parser.Parse(url).empty()) name = PlainFileName(parser.UrlPath().substr(parser.UrlPath().rfind('/') + 1));
    }
    // A name with the partial suffix could collide with the partial file of another update.
    if (name.empty() || name[0] == '.' || EndsWith(name, PartialFileSuffix)) return std::string();
    return name;
}

std::string DeltaFileOf(const std::string& path, const std::string& kind) {
    const std::size_t slash = path.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    // The leading dot goes before the name and not before the folder: "/u/app.zip" with the kind
    // "patch" gives "/u/.app.zip.patch".
    return path.substr(0, name) + "." + path.substr(name) + "." + kind;
}

bool PrepareDownloadFile(const std::string& path, bool resume, bool& kept, std::string& error) {
    kept = false;
    struct stat status {};
    // lstat looks at a symbolic link itself, so S_ISREG below refuses a link even when it points
    // to a plain file.
    const bool exists = ::lstat(path.c_str(), &status) == 0;
    // One link and this process's own user id are required, so that resuming never appends to a
    // file that has another name or another owner.
    if (exists && resume && S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == ::geteuid()) {
        kept = true;
        return true;
    }
    // ENOENT means that the file vanished after lstat, which is as good as having removed it.
    if (exists && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = Failure("remove", path, errno);
        return false;
    }
    // O_EXCL: should anything appear at the name after the removal, this fails instead of
    // writing through it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = Failure("create", path, errno);
        return false;
    }
    ::close(fd);
    return true;
}

bool MoveIntoPlace(const std::string& partial, const std::string& path, std::string& error) {
    // rename works only within one file system, which is why the partial file lies beside its
    // final name.
    if (std::rename(partial.c_str(), path.c_str()) == 0) return true;
    error = Failure("move the download to", path, errno);
    return false;
}

}  // namespace nv
