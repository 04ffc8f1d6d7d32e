#pragma once

#include <string>
#include <string_view>

namespace nv::test {

// A fresh folder under the system's temporary folder (mode 0700), removed with everything in it
// by the destructor. Raises std::runtime_error when it cannot be made.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // The full path of `relative` inside the folder.
    std::string File(std::string_view relative) const;
    // Writes `content` to `relative`, making its parent folders; raises std::runtime_error on failure.
    void WriteFile(std::string_view relative, std::string_view content) const;
    // The content of `relative`, or "" when it cannot be read.
    std::string ReadFile(std::string_view relative) const;

private:
    std::string path_;
};

}  // namespace nv::test
