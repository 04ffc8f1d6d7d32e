/*
 * Splits a multipart body into its parts as the bytes arrive. Feed drives a state machine: framing
 * bytes collect in text_, where Step consumes them one state at a time, while a part's data goes
 * straight to the Data hook. BeginPart takes the part's length from its Content-Range, and that
 * count alone decides where the data ends, so bytes that look like a delimiter inside a part do no
 * harm. After each part the delimiter leads either to the next part's headers or to the end.
 */
#include "norvane/transfer/nvByteRangesReader.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/transfer/nvDCUtils.h"
#include "norvane/transfer/nvWinInetErrors.h"

namespace nv {

namespace {

// Bounds on what is held before the reader refuses the body: a server that never sends a
// delimiter, or endless part headers, must not grow the buffer without end.
constexpr std::size_t kMaxPreamble = 4096;
// Bounds the blanks after a delimiter as well as a part's header block.
constexpr std::size_t kMaxPartHeaders = 8192;

bool IsBoundaryCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

// The results are written only together with a return of true; on false the caller's values stay
// as they were. The blank that opens the format matches any run of white space or none, so the
// text right after a header's colon can be passed untrimmed.
bool ParseContentRange(const std::string& text, std::int64_t& first, std::int64_t& last,
                       std::int64_t& total) {
    long long a = 0, b = 0, c = -1;
    char tail = 0;
    // Exactly three conversions mean that a numeric total was read and only blanks followed it, as
    // any other character would fill tail and make four. "bytes 0-99/200" gives 0, 99 and 200.
    if (std::sscanf(text.c_str(), " bytes %lld-%lld/%lld %c", &a, &b, &c, &tail) == 3 && a >= 0 &&
        b >= a && c > b) {
        first = a, last = b, total = c;
        return true;
    }
    if (std::sscanf(text.c_str(), " bytes %lld-%lld/* %c", &a, &b, &tail) == 2 && a >= 0 &&
        b >= a) {
        first = a, last = b, total = -1;
        return true;
    }
    return false;
}

std::string TnvByteRangesReader::BoundaryOf(const std::string& contentType) {
    if (!SameText(Trim(GetHeaderParameter(contentType, "")), "multipart/byteranges")) return "";
    const std::string boundary = GetHeaderParameter(contentType, "boundary=");
    // The test for empty must come first, since back() needs at least one character. The limit of
    // 70 does not count the two hyphens that the constructor puts in front.
    if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ' ||
        !std::all_of(boundary.begin(), boundary.end(), IsBoundaryCharacter))
        return "";
    return boundary;
}

// The line break before a delimiter is left out of delimiter_, because the first one may stand at
// the very start of the body; Step adds it for the later ones.
TnvByteRangesReader::TnvByteRangesReader(std::string boundary, THooks hooks)
    : delimiter_("--" + std::move(boundary)), hooks_(std::move(hooks)) {}

void TnvByteRangesReader::Fail(const char* problem) const {
    throw EnvInternetError(Format("The server's multipart answer is malformed: %s", problem),
                           ERROR_HTTP_INVALID_SERVER_RESPONSE);
}

void TnvByteRangesReader::Feed(const char* data, std::size_t size) {
    while (size > 0 && state_ != TState::Done) {
        if (state_ == TState::Data) {
            // The part's bytes go through as they come, without being held.
            const auto take = static_cast<std::size_t>(
                std::min<std::int64_t>(partLength_ - partDone_, static_cast<std::int64_t>(size)));
            // Called before partDone_ moves, so the hook gets the offset of the first byte passed.
            // For a part of 10 bytes fed as 4 and then 8, the calls are offset 0 with 4 bytes and
            // offset 4 with 6; the 2 bytes left over go to text_ as the start of the delimiter.
            if (take > 0) hooks_.Data(partDone_, data, take);
            partDone_ += static_cast<std::int64_t>(take);
            data += take;
            size -= take;
            if (partDone_ == partLength_) state_ = TState::Delimiter;
            continue;
        }
        text_.append(data, size);
        size = 0;
        while (state_ != TState::Data && state_ != TState::Done && Step()) {}
        if (state_ == TState::Data && !text_.empty()) {
            // Bytes past the part's headers belong to its data: fed again, from the data state.
            std::string rest = std::exchange(text_, std::string());
            // text_ was emptied first because this nested call appends to it again once the part's
            // data ends; rest keeps the bytes alive meanwhile.
            Feed(rest.data(), rest.size());
        }
    }
}

bool TnvByteRangesReader::Step() {
    switch (state_) {
        case TState::Preamble: {
            // The first delimiter opens the body or follows a line break of the preamble.
            std::size_t at = 0;
            for (;;) {
                at = text_.find(delimiter_, at);
                if (at == std::string::npos) break;
                // Nothing is erased from text_ in this state, so position 0 really is the start of
                // the body. A match elsewhere without a line break before it is preamble text, and
                // the search goes on one character later.
                if (at == 0 || (at >= 2 && text_.compare(at - 2, 2, "\r\n") == 0)) {
                    text_.erase(0, at + delimiter_.size());
                    state_ = TState::AfterDelimiter;
                    return true;
                }
                ++at;
            }
            // Checked only after the search failed: a long preamble whose delimiter is already
            // here still passes.
            if (text_.size() > kMaxPreamble) Fail("no delimiter opens it");
            return false;
        }
        case TState::AfterDelimiter: {
            // Two bytes are needed to tell the closing "--" from a line break or padding.
            if (text_.size() < 2) return false;
            if (text_.compare(0, 2, "--") == 0) {
                state_ = TState::Done;  // the closing delimiter; what follows is an epilogue
                text_.clear();
                return false;
            }
            // Transport padding (spaces and tabs) may precede the line break.
            const std::size_t end = text_.find_first_not_of(" \t");
            if (end == std::string::npos || text_.size() < end + 2) {
                if (text_.size() > kMaxPartHeaders) Fail("a delimiter's line does not end");
                return false;
            }
            if (text_.compare(end, 2, "\r\n") != 0)
                Fail("a delimiter is not followed by a line break");
            text_.erase(0, end + 2);
            state_ = TState::Headers;
            return true;
        }
        case TState::Headers: {
            // A part without header lines starts with the empty line at once.
            const std::size_t end = text_.compare(0, 2, "\r\n") == 0 ? 0 : text_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (text_.size() > kMaxPartHeaders) Fail("a part's headers do not end");
                return false;
            }
            const std::size_t skip = end == 0 ? 2 : end + 4;
            // The check above sees only headers still unfinished; this one catches a block that
            // came whole, but too long, in one piece.
            if (end > kMaxPartHeaders) Fail("a part's headers are too long");
            // An empty block is refused in here for want of a Content-Range. On return the state
            // is Data, and what remains in text_ after the erase is the part's first bytes.
            BeginPart(text_.substr(0, end));
            text_.erase(0, skip);
            return true;
        }
        case TState::Delimiter: {
            const std::string expected = "\r\n" + delimiter_;
            if (text_.size() < expected.size()) {
                // A wrong byte is refused at once instead of waiting for the full length. With
                // boundary "b", a held "\r\n-" may still become the delimiter and waits, while
                // "\r\nx" fails.
                if (expected.compare(0, text_.size(), text_) != 0)
                    Fail("a part is not followed by the delimiter");
                return false;
            }
            if (text_.compare(0, expected.size(), expected) != 0)
                Fail("a part is not followed by the delimiter");
            text_.erase(0, expected.size());
            // End may be left unset; Begin and Data are called without a test and must be set.
            if (hooks_.End) hooks_.End();
            state_ = TState::AfterDelimiter;
            return true;
        }
        case TState::Data:
        case TState::Done:
            return false;
    }
    return false;
}

void TnvByteRangesReader::BeginPart(const std::string& headers) {
    std::int64_t first = 0, last = 0, total = -1;
    bool found = false;
    std::size_t start = 0;
    // With "<=" an empty block still gets one pass, over an empty line; after the last line start
    // lies beyond the size and the loop ends.
    while (start <= headers.size()) {
        std::size_t end = headers.find("\r\n", start);
        if (end == std::string::npos) end = headers.size();
        const std::string line = headers.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && SameText(Trim(line.substr(0, colon)), "Content-Range")) {
            // Two ranges would leave the part's length ambiguous.
            if (found) Fail("a part has two Content-Range headers");
            if (!ParseContentRange(line.substr(colon + 1), first, last, total))
                Fail("a part's Content-Range cannot be read");
            found = true;
        }
        start = end + 2;
    }
    if (!found) Fail("a part has no Content-Range");
    // Both ends are included: 0-99 is 100 bytes.
    partLength_ = last - first + 1;
    partDone_ = 0;
    // The state changes only after Begin returns, so a part it refuses by raising leaves the
    // reader in the Headers state.
    hooks_.Begin(first, last, total);
    state_ = TState::Data;
}

}  // namespace nv
