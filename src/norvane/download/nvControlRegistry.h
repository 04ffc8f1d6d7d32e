#pragma once

#include <optional>
#include <string>

#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

// The published settings of the internet controls in the current user's registry: one binary
// value "Data" holding a JSON object of the properties, the passwords protected for the user.
// The controls' LoadFromRegistry and SaveToRegistry use these; the properties themselves are the
// controls' WriteProperties and ReadProperties.
namespace nv {

// The name of the registry value under a control's key.
inline constexpr const char* kControlSettingsValueName = "Data";

// The Name=Value pairs as the stored JSON object; a non-empty password ("Password" or a name
// ending in ".Password") is stored as "protected:" and the hexadecimal digits of its protected
// bytes, so that it never reaches the disk in the clear.
NV_EXPORT std::string EncodeControlSettings(const TStringList& values);

// The Name=Value pairs of a stored value; nullopt when it is no JSON object. Entries that are not
// strings or whose name holds "=" are skipped, and so is a protected password that does not
// unprotect for this user (damaged, or sealed with another key); a password in the clear is
// taken as it stands.
NV_EXPORT std::optional<TStringList> DecodeControlSettings(const std::string& stored);

}  // namespace nv
