/*
 * Makes a uniquely named directory, joins relative names onto its path for reading and writing,
 * and deletes the whole tree when the object is destroyed.
 */
#include "support/TempFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace nv::test {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nv-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, which then holds
    // the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder from " + pattern);
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error_code, a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::File(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
}

void TempFolder::WriteFile(std::string_view relative, std::string_view content) const {
    const std::filesystem::path file = File(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing here surfaces buffered write errors that the stream's destructor would swallow.
    if (!stream.flush()) throw std::runtime_error("cannot write " + file.string());
}

std::string TempFolder::ReadFile(std::string_view relative) const {
    std::ifstream stream(File(relative), std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

}  // namespace nv::test
