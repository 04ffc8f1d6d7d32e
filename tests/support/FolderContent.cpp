/*
 * Takes a snapshot of a folder tree as a map from relative path to content, so that a test can
 * compare two trees with one equality check.
 */
#include "support/FolderContent.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nv::test {

std::map<std::string, std::string> FolderContent(const std::string& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> content;
    std::error_code error;
    // The error code replaces exceptions: a missing folder sets it at once and leaves the map
    // empty, and a failed step ends the walk with what was gathered.
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().lexically_relative(folder).string();
        // The status of the entry itself; status() would follow a link and report its target.
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            content[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            content[name] = "<folder>";
        } else if (fs::is_regular_file(status)) {
            std::ifstream file(it->path(), std::ios::binary);
            std::ostringstream text;
            text << file.rdbuf();
            content[name] = text.str();
        } else {
            content[name] = "<other>";
        }
    }
    return content;
}

}  // namespace nv::test
