#pragma once

// Splits one fuzz input into the parts a target needs. Reading past the end gives zeros and empty
// parts, so every input is usable.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rozi_fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    size_t remaining() const { return size_ - pos_; }

    uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    uint16_t u16() { return uint16_t(byte() | (uint16_t(byte()) << 8)); }
    uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }

    // The bytes up to the next `separator` (which is consumed), or the rest.
    std::string_view until(char separator) {
        const std::string_view rest = peekRest();
        const size_t at = rest.find(separator);
        if (at == std::string_view::npos) {
            pos_ = size_;
            return rest;
        }
        pos_ += at + 1;
        return rest.substr(0, at);
    }

    std::string_view rest() {
        const std::string_view r = peekRest();
        pos_ = size_;
        return r;
    }

private:
    std::string_view peekRest() const {
        return empty() ? std::string_view() : std::string_view(reinterpret_cast<const char *>(data_) + pos_, size_ - pos_);
    }

    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace rozi_fuzz
