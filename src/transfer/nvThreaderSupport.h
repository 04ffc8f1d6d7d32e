#pragma once

// What the units of the transfer threads share.

#include <cstdint>
#include <string>

#include "transfer/nvWinInet.h"

namespace nv::threader {

// A certificate the server shows, or one it wants from us, does not change by trying again.
bool IsCertificateError(int code);

// A header of the response as text; false when it is absent.
bool QueryText(HINTERNET request, std::uint32_t level, std::string& text);

}  // namespace nv::threader
