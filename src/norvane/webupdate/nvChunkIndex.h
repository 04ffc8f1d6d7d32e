#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "norvane/platform/nvExport.h"

namespace nv {

// A file cut into content-defined chunks (FastCDC with a gear hash: at least 4 KiB, about
// 16 KiB on average, at most 64 KiB), so that an edit moves only the chunks it touches and an
// older version of the file shares every other chunk with the new one, wherever it lies there.
// The chunk index of an update file lists its chunks in order with their SHA-256: a client that
// holds an older version fetches only the chunks it does not find in it.

// One chunk of a file.
struct NV_EXPORT TnvChunk {
    std::int64_t Offset = 0;                 // in the file
    std::int64_t Length = 0;                 // in bytes
    std::array<unsigned char, 32> Sha256{};  // of its bytes
};

// The least length of a chunk: only the file's last chunk may be shorter.
constexpr std::int64_t MinChunkSize = 4 * 1024;
// The greatest length of a chunk.
constexpr std::int64_t MaxChunkSize = 64 * 1024;
// Files from this size on get a chunk index from the publisher's tool.
constexpr std::int64_t ChunkIndexMinFileSize = 1024 * 1024;
// What the name of a chunk index file ends with, beside the file it describes.
inline constexpr const char* ChunkIndexSuffix = ".nvchunks";

// The length of the first chunk of the size bytes at data (all of them when fewer than the
// smallest chunk).
NV_EXPORT std::int64_t CutChunk(const unsigned char* data, std::int64_t size);

// Appends the chunks of the size bytes at data, which lie at offset in their file, to chunks.
NV_EXPORT void ChunkData(const unsigned char* data, std::int64_t size, std::int64_t offset,
               std::vector<TnvChunk>& chunks);

// The chunks of the file at path, in order. False, with the reason in error, when it cannot be
// read.
NV_EXPORT bool ChunkFile(const std::string& path, std::vector<TnvChunk>& chunks, std::string& error);

// The index file: "NVCHUNKS", the format's version, the chunk count and the file's size, then
// every chunk's length and SHA-256 (numbers little-endian). WriteChunkIndex replaces path.
NV_EXPORT bool WriteChunkIndex(const std::string& path, const std::vector<TnvChunk>& chunks,
                     std::string& error);
// Reads an index and checks that it is one: its length, every chunk's length within the
// chunker's bounds, the chunks covering exactly the size it states, that size at most
// maxFileSize. False, with the reason in error, for anything else.
NV_EXPORT bool ReadChunkIndex(const std::string& path, std::int64_t maxFileSize,
                    std::vector<TnvChunk>& chunks, std::string& error);

}  // namespace nv
