/*
 * Supplies the byte strings the tests serve and compare: a reproducible body, a file's content and
 * a gzip member made with a single zlib call.
 */
#include "support/TestData.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <sstream>

namespace nv::test {

std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    // Byte 1 is 131 and byte 2 is 262 & 0xFF = 6; i / 1031 adds one more every 1031 bytes.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 1031) & 0xFF);
    return data;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string Gzip(const std::string& data) {
    z_stream stream{};
    // 15 + 16 means the largest window, with a gzip header and trailer.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The worst-case size, so one Z_FINISH call can end the stream.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

}  // namespace nv::test
