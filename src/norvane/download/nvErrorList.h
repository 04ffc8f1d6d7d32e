#pragma once

#include <string>
#include <utility>
#include <vector>

#include "norvane/platform/nvExport.h"

namespace nv {

// The errors of one run of an item: texts with their codes, in the order reported.
class NV_EXPORT TnvErrorList {
public:
    // Appends an error; Clear empties the list.
    void Add(const std::string& text, int code) { entries_.emplace_back(text, code); }
    void Clear() { entries_.clear(); }
    // The number of errors, and the text and code of the one at `index` (0-based; raises when out of range).
    int Count() const { return static_cast<int>(entries_.size()); }
    const std::string& Text(int index) const { return entries_.at(static_cast<std::size_t>(index)).first; }
    int Code(int index) const { return entries_.at(static_cast<std::size_t>(index)).second; }

private:
    std::vector<std::pair<std::string, int>> entries_;
};

}  // namespace nv
