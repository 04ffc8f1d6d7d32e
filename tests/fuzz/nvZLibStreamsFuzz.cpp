// The gzip stream: arbitrary bytes, written in pieces of a size the input chooses, either decode
// or raise EnvZLibError; nothing else may happen, an error repeats on every later write, and the
// pieces change nothing: written at once the bytes decode the same.
#include "norvane/http/nvZLibStreams.h"

#include <algorithm>

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::FuzzInput input(data, size);
    const std::size_t piece = 1 + input.TakeByte();
    const std::string bytes = input.Rest();

    nv::TMemoryStream decoded;
    nv::TnvGZipInflateStream stream(decoded);
    bool failed = false;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t count = std::min(piece, bytes.size() - at);
        try {
            stream.Write(bytes.data() + at, static_cast<std::int64_t>(count));
            if (failed) __builtin_trap();  // a write after a failure must fail too
        } catch (const nv::EnvZLibError&) {
            failed = true;
        }
    }

    nv::TMemoryStream whole;
    nv::TnvGZipInflateStream atOnce(whole);
    bool wholeFailed = false;
    try {
        atOnce.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    } catch (const nv::EnvZLibError&) {
        wholeFailed = true;
    }
    if (wholeFailed != failed) __builtin_trap();
    if (!failed && (whole.DataString() != decoded.DataString() || atOnce.Complete() != stream.Complete()))
        __builtin_trap();
    return 0;
}
