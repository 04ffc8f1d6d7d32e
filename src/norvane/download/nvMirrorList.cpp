/*
 * Maps part indexes to addresses, filtering out dropped mirrors afresh on each call.
 */
#include "norvane/download/nvMirrorList.h"

#include <vector>

namespace nv {

std::string TnvMirrorList::AddressOfPart(int index) const {
    std::vector<std::string> inUse;
    for (int i = 0; i < addresses_.Count(); ++i)
        if (!addresses_[i].empty() && !IsDropped(addresses_[i])) inUse.push_back(addresses_[i]);
    // The added slot stands for the URL: with two mirrors, index 4 gives 4 % 3 = 1.
    const int slot = index < 0 ? 0 : index % (static_cast<int>(inUse.size()) + 1);
    return slot == 0 ? std::string() : inUse[static_cast<std::size_t>(slot - 1)];
}

}  // namespace nv
