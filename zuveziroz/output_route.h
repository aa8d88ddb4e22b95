// The output route decides whether echo cancellation is bypassed: headphones over USB or
// Bluetooth cannot leak the system audio into the microphone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/audio_platform.h"

namespace zuv::OutputRouteBypass {

struct Route {
    std::optional<uint32_t> terminal;
    std::optional<uint32_t> transport;

    bool bypass() const {
        if (!terminal || *terminal != fourCC("hdph") || !transport) return false;
        return *transport == fourCC("usb ") || *transport == fourCC("blue") || *transport == fourCC("blea");
    }
    static std::string fourCCText(std::optional<uint32_t> code) {
        if (!code || *code == 0) return "unknown";
        char s[5];
        bool printable = true;
        for (int i = 0; i < 4; ++i) {
            const unsigned c = (*code >> (24 - 8 * i)) & 0xFF;
            printable = printable && c >= 32 && c <= 126;
            s[i] = static_cast<char>(c);
        }
        s[4] = 0;
        if (printable) return s;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", *code);
        return hex;
    }
    bool operator==(const Route &) const = default;
};

}  // namespace zuv::OutputRouteBypass
