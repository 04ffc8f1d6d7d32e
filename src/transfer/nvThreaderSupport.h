#pragma once

// What the units of the transfer threads share.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "transfer/nvConnection.h"
#include "transfer/nvWinInet.h"

namespace nv::threader {

// A certificate the server shows, or one it wants from us, does not change by trying again.
bool IsCertificateError(int code);

// A header of the response as text; false when it is absent.
bool QueryText(HINTERNET request, std::uint32_t level, std::string& text);

// Hands an action to its release step when the scope ends, also on an exception.
class ActionRelease {
public:
    ActionRelease(TnvInternetAction* action, std::function<void(TnvInternetAction*)> release)
        : action_(action), release_(std::move(release)) {}
    ~ActionRelease() { release_(action_); }
    ActionRelease(const ActionRelease&) = delete;
    ActionRelease& operator=(const ActionRelease&) = delete;

private:
    TnvInternetAction* action_;
    std::function<void(TnvInternetAction*)> release_;
};

}  // namespace nv::threader
