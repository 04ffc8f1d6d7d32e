/*
 * Cuts a URL down to its last path segment, then decodes and checks that as a file name.
 */
#include "tools/nvUrlFileName.h"

#include "norvane/http/nvSafeFileName.h"
#include "norvane/platform/Hex.h"

namespace nv {

std::string LastUrlSegment(const std::string& url) {
    const std::string address = url.substr(0, url.find_first_of("?#"));
    const auto scheme = address.find("://");
    const auto pathStart = address.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (pathStart == std::string::npos) return "";
    return address.substr(address.rfind('/') + 1);
}

std::string FileNameFromUrl(const std::string& url) {
    const std::string name = PercentDecode(LastUrlSegment(url));
    // Checked after decoding, so "%2E%2E" is refused like "..".
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) return "";
    return SafeFileName(name);
}

}  // namespace nv
