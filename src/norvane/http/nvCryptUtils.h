#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// The running state of one MD5 computation (RFC 1321). All state lives here, so the functions
// below are reentrant.
struct NV_EXPORT TnvMD5Context {
    std::uint32_t State[4];
    std::uint32_t Count[2];  // message length in bits, low word first
    std::uint8_t Buffer[64];  // the unfinished block
};

// Sets the initial state and clears count and buffer.
NV_EXPORT void MD5Init(TnvMD5Context& context);
// Adds `length` bytes of message.
NV_EXPORT void MD5Update(TnvMD5Context& context, const void* data, std::size_t length);
// Pads the message, returns the 16 digest bytes and wipes the context.
NV_EXPORT std::string MD5Final(TnvMD5Context& context);

// Each byte as two lower-case hexadecimal digits.
NV_EXPORT std::string BytesToHex(const std::string& bytes);
// The MD5 digest of the text's bytes as 32 lower-case hexadecimal digits.
NV_EXPORT std::string GetMD5Hash(const std::string& text);

}  // namespace nv
