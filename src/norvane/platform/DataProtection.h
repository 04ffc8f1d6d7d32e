#pragma once

#include <optional>
#include <string>

#include "norvane/platform/Exception.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The user's protection key cannot be made or is not safe to use. The message names the key
// file and the reason, never the key.
class NV_EXPORT EDataProtectionError : public Exception {
public:
    using Exception::Exception;
};

// Per-user protection of small secrets (the proxy passwords) kept in the user's settings: only a
// process that can read this user's key file can reverse it.
//
// Protected bytes are a prefix that marks them, a random 12-byte nonce, the data encrypted with
// AES-256-GCM, and the 16-byte authentication tag. The key is 32 random bytes in the file
// ProtectionKeyFile(), made on the first ProtectData with mode 0600 in a folder of mode 0700.
// A key file that is not a regular file of this user, has another size than 32 bytes, or can be
// read or written by others is refused with EDataProtectionError: a key others can read protects
// nothing.
//
// Bytes are held in std::string. All functions are safe to call from several threads and
// processes at once.

// "<config>/norvane/protection.key", where <config> is $XDG_CONFIG_HOME, or ~/.config when that
// is unset or not absolute. Read from the environment at each call.
NV_EXPORT std::string ProtectionKeyFile();

// Encrypts `data`; creates the key file when there is none (two racing creators end up with the
// same key). Raises EDataProtectionError when the key cannot be made or is refused.
NV_EXPORT std::string ProtectData(const std::string& data);

// The original bytes, or nullopt when `protectedData` is not protected data, was changed, or was
// made with another key (also when there is no key file yet). Raises EDataProtectionError when
// the key file is refused.
NV_EXPORT std::optional<std::string> UnprotectData(const std::string& protectedData);

// True when the bytes carry the mark of protected data and are long enough to be some, so that a
// caller can tell them from a value stored in the clear.
NV_EXPORT bool IsProtectedData(const std::string& data);

}  // namespace nv
