#pragma once

// What the units of the transfer threads share.

#include <cstdint>
#include <string>

#include "norvane/transfer/nvWinInet.h"
#include "norvane/platform/nvExport.h"

namespace nv::threader {

// A problem of the server's certificate that a certificate flag can accept (see
// TnvCertificateVerifyFlags).
NV_EXPORT bool IsAcceptableCertificateError(int code);
// A certificate the server shows, or one it wants from us, does not change by trying again.
NV_EXPORT bool IsCertificateError(int code);

// A header of the response as text; false when it is absent.
NV_EXPORT bool QueryText(HINTERNET request, std::uint32_t level, std::string& text);

// Adds header lines to a request (HttpAddRequestHeaders). A header the request already has is
// left as it is: a kept request carries those of its last sending. Any other failure raises
// EnvInternetError.
NV_EXPORT void AddHeaders(HINTERNET request, const std::string& lines, std::uint32_t modifiers);

}  // namespace nv::threader
