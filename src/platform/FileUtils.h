#pragma once

#include <cstdint>
#include <string>

namespace nv {

// The platform's file services, in the Linux form: "/" separates path components.
constexpr char PathDelimiter = '/';

bool FileExists(const std::string& path);       // a file that is not a folder
bool DirectoryExists(const std::string& path);
// Anything of that name: a file, a folder, a dangling symbolic link too.
bool EntryExists(const std::string& path);
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);  // replaces `to`
// False, with errno EEXIST, when anything has the name `to`.
bool RenameFileWithoutReplacing(const std::string& from, const std::string& to);
bool CreateDir(const std::string& path);
// -1 when the file does not exist.
std::int64_t GetFileSize(const std::string& path);
// Bytes an unprivileged user may still write on the file system of `folder` ("" is the current
// folder); -1 when that cannot be told.
std::int64_t GetFreeSpace(const std::string& folder);

std::string ExtractFileName(const std::string& path);   // after the last "/"
std::string ExtractFilePath(const std::string& path);   // up to and including the last "/"
std::string ExtractFileDir(const std::string& path);    // ExtractFilePath without the last "/"
std::string ExtractFileExt(const std::string& path);    // from the last "." of the name, or ""
std::string ChangeFileExt(const std::string& path, const std::string& extension);
std::string ExcludeTrailingPathDelimiter(const std::string& path);

// The folder of the running executable, with a trailing "/".
std::string ApplicationFolder();

// The user's configuration folder: $XDG_CONFIG_HOME, or ~/.config when that is unset or not
// absolute (the home folder from HOME, else the user's entry). Empty when none can be found.
std::string UserConfigFolder();

}  // namespace nv
