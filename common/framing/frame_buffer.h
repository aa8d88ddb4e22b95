// Length-prefixed frames shared by the programs that talk to a child process over a byte stream:
// a 4-byte big-endian length, then that many bytes of payload. Header only, plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rozi::framing {

inline constexpr uint32_t kDefaultFrameLimit = 16u * 1024u * 1024u;

// Receive buffer of one connection: bytes of an incomplete frame wait here for the next read.
struct FrameBuffer {
    std::vector<uint8_t> bytes;
    uint32_t limit = kDefaultFrameLimit;
};

// A frame that breaks the length rule (zero length or over the buffer's limit). The stream
// cannot be resynchronised after it.
struct FrameError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline uint32_t readFrameLength(const uint8_t *at) {
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]);
}

// Appends the bytes and returns the payload of every complete frame, in arrival order. On an
// error nothing is returned and the buffer is as it was before the call.
inline std::vector<std::string> takeFrames(FrameBuffer &buffer, const uint8_t *bytes, size_t length) {
    const size_t before = buffer.bytes.size();
    if (length > 0) buffer.bytes.insert(buffer.bytes.end(), bytes, bytes + length);
    std::vector<std::string> out;
    size_t at = 0;
    while (buffer.bytes.size() - at >= 4) {
        const uint32_t n = readFrameLength(buffer.bytes.data() + at);
        if (n == 0 || n > buffer.limit) {
            buffer.bytes.resize(before);
            throw FrameError(n == 0 ? "invalid_frame_length" : "frame_oversized");
        }
        if (buffer.bytes.size() - at - 4 < n) break;
        const auto *payload = reinterpret_cast<const char *>(buffer.bytes.data() + at + 4);
        out.emplace_back(payload, n);
        at += 4 + size_t(n);
    }
    buffer.bytes.erase(buffer.bytes.begin(), buffer.bytes.begin() + std::ptrdiff_t(at));
    return out;
}

// One frame around `payload`; throws FrameError when it is empty or longer than `limit`.
inline std::string encodeFrame(const std::string &payload, uint32_t limit = kDefaultFrameLimit) {
    if (payload.empty() || payload.size() > limit) throw FrameError("frame_oversized");
    const auto n = uint32_t(payload.size());
    std::string out;
    out.reserve(4 + payload.size());
    out.push_back(char((n >> 24) & 0xff));
    out.push_back(char((n >> 16) & 0xff));
    out.push_back(char((n >> 8) & 0xff));
    out.push_back(char(n & 0xff));
    out += payload;
    return out;
}

}  // namespace rozi::framing
