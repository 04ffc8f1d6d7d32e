#pragma once

#include <string>

namespace nv {

// The last segment of a URL's path as written, without the query and the fragment: "small.bin"
// of "http://host/dir/small.bin?x=1#top"; empty for a folder or a host alone.
std::string LastUrlSegment(const std::string& url);

// That segment as a local file name: %XX decoded, then made safe as every name from remote
// input is (SafeFileName); empty when the URL names no file.
std::string FileNameFromUrl(const std::string& url);

}  // namespace nv
