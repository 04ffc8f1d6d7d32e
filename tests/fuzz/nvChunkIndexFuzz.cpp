// The chunk index reader: any file content is an index or refused without a crash, and an index
// it takes covers its file with chunks in bounds and writes back to the same bytes.
#include "norvane/webupdate/nvChunkIndex.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// One file per fuzzing process, in the temporary folder, removed at exit. Never destroyed, so
// that the exit handler can still use it.
const std::string& InputPath() {
    static const std::string* path = [] {
        const char* folder = std::getenv("TMPDIR");
        auto* name = new std::string(std::string(folder && *folder ? folder : "/tmp") +
                                     "/nvChunkIndexFuzz." + std::to_string(::getpid()));
        std::atexit([] {
            std::remove(InputPath().c_str());
            std::remove((InputPath() + ".written").c_str());
        });
        return name;
    }();
    return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::ofstream(InputPath(), std::ios::binary | std::ios::trunc) << input;
    std::vector<nv::TnvChunk> chunks;
    std::string error;
    if (!nv::ReadChunkIndex(InputPath(), std::int64_t{1} << 40, chunks, error)) {
        if (error.empty() || !chunks.empty()) __builtin_trap();
        return 0;
    }
    std::int64_t offset = 0;
    for (const nv::TnvChunk& chunk : chunks) {
        if (chunk.Offset != offset || chunk.Length < 1 || chunk.Length > nv::MaxChunkSize)
            __builtin_trap();
        offset += chunk.Length;
    }
    const std::string written = InputPath() + ".written";
    if (!nv::WriteChunkIndex(written, chunks, error)) __builtin_trap();
    std::ifstream in(written, std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), {}) != input) __builtin_trap();
    return 0;
}
