/*
 * Wraps Linux file calls and cuts path strings. The file calls report failure as false or -1,
 * while the Extract functions work on the text alone and do not look at the disk. The two folder
 * look-ups at the end ask the system or the environment and tidy the answer with those string
 * functions.
 */
#include "norvane/platform/FileUtils.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace nv {

bool FileExists(const std::string& path) {
    // stat follows symbolic links, so a link to a folder is no file here, and a dangling link does
    // not exist.
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool EntryExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::int64_t GetFreeSpace(const std::string& folder) {
    struct statvfs status {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

bool RenameFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool RenameFileWithoutReplacing(const std::string& from, const std::string& to) {
    // The kernel checks and renames in one step, so no other process can create the target in
    // between.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool CreateDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }

std::int64_t GetFileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

std::string ExtractFileName(const std::string& path) {
    const auto slash = path.rfind(PathDelimiter);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFilePath(const std::string& path) {
    const auto slash = path.rfind(PathDelimiter);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileDir(const std::string& path) {
    const auto slash = path.rfind(PathDelimiter);
    if (slash == std::string::npos) return std::string();
    // The root keeps its slash: "/etc" gives "/", while "/etc/fonts" gives "/etc".
    return slash == 0 ? std::string(1, PathDelimiter) : path.substr(0, slash);
}

std::string ExtractFileExt(const std::string& path) {
    // Searches the name alone, so the dot in "conf.d/hosts" does not count.
    const std::string name = ExtractFileName(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
    const std::string ext = ExtractFileExt(path);
    // Replaces the last extension only: "a.tar.gz" with ".zip" becomes "a.tar.zip". A name without
    // one gets the new text appended, so it must bring its own dot.
    return path.substr(0, path.size() - ext.size()) + extension;
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
    // Takes off a single slash and leaves "/" whole.
    if (path.size() > 1 && path.back() == PathDelimiter) return path.substr(0, path.size() - 1);
    return path;
}

std::string ApplicationFolder() {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return "./";
    // readlink writes no terminating zero, so the length bounds the text.
    return ExtractFilePath(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

std::string UserConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return ExcludeTrailingPathDelimiter(config);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return ExcludeTrailingPathDelimiter(home) + "/.config";
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry also returns 0, with found left null. The entry's strings lie in the buffer,
    // which must outlive their use.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return ExcludeTrailingPathDelimiter(found->pw_dir) + "/.config";
    return std::string();
}

}  // namespace nv
