#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nv::fuzz {

// Splits one fuzz input into its parts: a leading selector byte (modes, sizes) is taken with
// TakeByte, the text up to the next NUL with TakeText, and the rest with Rest. Reading past the
// end gives 0 and "": every input is a valid case.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : data_(reinterpret_cast<const char*>(data)), size_(size) {}

    std::uint8_t TakeByte() {
        if (position_ >= size_) return 0;
        return static_cast<std::uint8_t>(data_[position_++]);
    }
    std::string TakeText() {
        const std::size_t start = position_;
        while (position_ < size_ && data_[position_] != '\0') ++position_;
        std::string text(data_ + start, position_ - start);
        if (position_ < size_) ++position_;  // the NUL
        return text;
    }
    std::string Rest() {
        std::string text(data_ + position_, size_ - position_);
        position_ = size_;
        return text;
    }

private:
    const char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace nv::fuzz
