#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// "bytes first-last/total" of a Content-Range; total is -1 when the server wrote "*".
NV_EXPORT bool ParseContentRange(const std::string& text, std::int64_t& first, std::int64_t& last,
                       std::int64_t& total);

// Reads a multipart/byteranges body as it comes in, in pieces of any size: each part's headers,
// its Content-Range and exactly as many bytes as that range holds, then the delimiter that must
// follow them. What the parts claim is for the caller to accept (Begin raises to refuse one);
// anything that breaks the framing raises EnvInternetError (ERROR_HTTP_INVALID_SERVER_RESPONSE),
// and a body that ends before its closing delimiter is not Complete.
class NV_EXPORT TnvByteRangesReader {
public:
    struct THooks {
        // A part of the bytes first..last (of a resource of total bytes, -1 when not said).
        std::function<void(std::int64_t first, std::int64_t last, std::int64_t total)> Begin;
        // The next bytes of the part begun last, `offset` bytes into it.
        std::function<void(std::int64_t offset, const char* data, std::size_t size)> Data;
        // The part begun last is whole and its delimiter came after it.
        std::function<void()> End;
    };

    // The boundary of a Content-Type "multipart/byteranges; boundary=..."; empty for any other
    // type or a boundary that RFC 2046 does not allow.
    static std::string BoundaryOf(const std::string& contentType);

    TnvByteRangesReader(std::string boundary, THooks hooks);

    void Feed(const char* data, std::size_t size);
    // Whether the closing delimiter has come.
    bool Complete() const { return state_ == TState::Done; }

private:
    enum class TState { Preamble, AfterDelimiter, Headers, Data, Delimiter, Done };

    // Consumes text_ as far as the state allows; false when it needs more bytes.
    bool Step();
    void BeginPart(const std::string& headers);
    [[noreturn]] void Fail(const char* problem) const;

    std::string delimiter_;  // "--" boundary
    THooks hooks_;
    TState state_ = TState::Preamble;
    std::string text_;  // bytes held between the pieces: a delimiter or headers not yet whole
    std::int64_t partLength_ = 0;
    std::int64_t partDone_ = 0;
};

}  // namespace nv
