#pragma once

#include <set>
#include <string>

#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The further addresses of a download that serve the same bytes as its URL (mirrors), and those
// that failed during the current download. The parts of the resource are spread over the URL and
// the mirrors still in use.
class NV_EXPORT TnvMirrorList {
public:
    // One address per line; the caller fills them before the download starts.
    TStringList& Addresses() { return addresses_; }
    const TStringList& Addresses() const { return addresses_; }
    bool HasAddresses() const { return addresses_.Count() > 0; }

    // A new download: every mirror is in use again.
    void Reset() { dropped_.clear(); }
    // The mirror failed: no part goes to it for the rest of the download.
    void Drop(const std::string& address) { dropped_.insert(address); }
    bool IsDropped(const std::string& address) const { return dropped_.count(address) > 0; }

    // The address of the part with the given index: part i takes the i-th of the URL and the
    // mirrors in use, round and round. Empty for the URL itself (part 0 always).
    std::string AddressOfPart(int index) const;

private:
    TStringList addresses_;
    std::set<std::string> dropped_;
};

}  // namespace nv
