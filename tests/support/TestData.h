#pragma once

#include <cstddef>
#include <string>

namespace nv::test {

// `size` bytes of a fixed pattern with every byte value, repeating at no power of two, so that a
// part written at a wrong offset shows.
std::string Pattern(std::size_t size);

// The whole content of a file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// `data` as one gzip member, compressed by zlib.
std::string Gzip(const std::string& data);

}  // namespace nv::test
