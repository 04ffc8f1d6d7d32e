#pragma once

#include <map>
#include <string>

namespace nv::test {

// Everything under folder, by relative path: a file's content, "<folder>" for a folder,
// "-> target" for a symbolic link (not followed), "<other>" for anything else. Empty for a
// missing folder.
std::map<std::string, std::string> FolderContent(const std::string& folder);

}  // namespace nv::test
