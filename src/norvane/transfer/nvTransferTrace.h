#pragma once

#include <functional>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

enum class TTraceDirection { Sent, Received };

// One line of what a transfer sent (a request line or header, an FTP command) or received (a
// status line or header, an FTP reply), without its line end and with its credentials masked
// (MaskedTraceLine). Runs on the transfer's thread, from several transfers at once; it must not
// block for long, as the transfer waits for it.
using TTransferTrace = std::function<void(TTraceDirection direction, const std::string& line)>;

// The line with the value of an Authorization or Proxy-Authorization header (all but its scheme),
// the argument of an FTP PASS command and the password of a URL in it (a Location header's)
// replaced by "***".
NV_EXPORT std::string MaskedTraceLine(const std::string& line);

}  // namespace nv
