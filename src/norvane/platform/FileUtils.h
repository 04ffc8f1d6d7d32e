#pragma once

#include <cstdint>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// The platform's file services, in the Linux form: "/" separates path components.
constexpr char PathDelimiter = '/';

NV_EXPORT bool FileExists(const std::string& path);       // a file that is not a folder
NV_EXPORT bool DirectoryExists(const std::string& path);
// Anything of that name: a file, a folder, a dangling symbolic link too.
NV_EXPORT bool EntryExists(const std::string& path);
NV_EXPORT bool DeleteFile(const std::string& path);
NV_EXPORT bool RenameFile(const std::string& from, const std::string& to);  // replaces `to`
// False, with errno EEXIST, when anything has the name `to`.
NV_EXPORT bool RenameFileWithoutReplacing(const std::string& from, const std::string& to);
NV_EXPORT bool CreateDir(const std::string& path);
// -1 when the file does not exist.
NV_EXPORT std::int64_t GetFileSize(const std::string& path);
// Bytes an unprivileged user may still write on the file system of `folder` ("" is the current
// folder); -1 when that cannot be told.
NV_EXPORT std::int64_t GetFreeSpace(const std::string& folder);

NV_EXPORT std::string ExtractFileName(const std::string& path);   // after the last "/"
NV_EXPORT std::string ExtractFilePath(const std::string& path);   // up to and including the last "/"
NV_EXPORT std::string ExtractFileDir(const std::string& path);    // ExtractFilePath without the last "/"
NV_EXPORT std::string ExtractFileExt(const std::string& path);    // from the last "." of the name, or ""
NV_EXPORT std::string ChangeFileExt(const std::string& path, const std::string& extension);
NV_EXPORT std::string ExcludeTrailingPathDelimiter(const std::string& path);

// The folder of the running executable, with a trailing "/".
NV_EXPORT std::string ApplicationFolder();

// The user's configuration folder: $XDG_CONFIG_HOME, or ~/.config when that is unset or not
// absolute (the home folder from HOME, else the user's entry). Empty when none can be found.
NV_EXPORT std::string UserConfigFolder();

}  // namespace nv
