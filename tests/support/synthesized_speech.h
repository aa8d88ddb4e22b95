#pragma once

// Speech made at test time with espeak-ng (installed by ./rozi setup), as 16 kHz mono floats, and
// helpers to lay it into noise. Tests assert on where speech is, never on what is said.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace rozi::test {

inline constexpr int kSpeechRate = 16000;

// The 16-bit mono WAV that espeak-ng writes to standard output (its size fields are placeholders,
// so the data runs to the end), resampled linearly to 16 kHz. Empty when espeak-ng fails. `voice`
// and `pitch` (0-99) pick another speaker ("en+m3", "en+f4").
inline std::vector<float> synthesizeSpeech(const std::string &text, const std::string &voice = "en", int pitch = -1) {
    for (char c : voice)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-') return {};
    std::string command = "espeak-ng -v " + voice + (pitch >= 0 ? " -p " + std::to_string(std::min(pitch, 99)) : std::string()) +
                          " -s 150 --stdout '";
    for (char c : text) {
        if (c == '\'') return {};  // the fixed texts of the tests never need quoting
        command += c;
    }
    command += "' 2>/dev/null";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::vector<unsigned char> bytes;
    unsigned char buffer[8192];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
    if (::pclose(pipe) != 0 || bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return {};
    auto u16 = [&](size_t at) { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    uint32_t rate = 0;
    size_t at = 12;
    std::vector<float> source;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = u32(at + 4);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
            if (u16(at + 8) != 1 || u16(at + 10) != 1 || u16(at + 22) != 16) return {};  // PCM, mono, 16-bit
            rate = u32(at + 12);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            for (size_t i = at + 8; i + 1 < bytes.size(); i += 2)
                source.push_back(float(int16_t(u16(i))) / 32768.0f);
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (rate == 0 || source.empty()) return {};
    std::vector<float> out(size_t(double(source.size()) * kSpeechRate / rate));
    for (size_t i = 0; i < out.size(); ++i) {
        const double x = double(i) * rate / kSpeechRate;
        const size_t k = std::min(size_t(x), source.size() - 1);
        const double f = x - double(k);
        out[i] = float(source[k] * (1.0 - f) + source[std::min(k + 1, source.size() - 1)] * f);
    }
    return out;
}

inline std::vector<float> quietNoise(size_t n, float amplitude = 0.01f, unsigned seed = 11) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> out(n);
    for (auto &s : out) s = d(rng);
    return out;
}

// First and one past the last sample louder than `level`, or {0, 0}.
inline std::pair<size_t, size_t> audibleExtent(const std::vector<float> &clip, float level = 0.02f) {
    size_t first = clip.size(), last = 0;
    for (size_t i = 0; i < clip.size(); ++i) {
        if (std::fabs(clip[i]) <= level) continue;
        first = std::min(first, i);
        last = i + 1;
    }
    return first < last ? std::pair{first, last} : std::pair<size_t, size_t>{0, 0};
}

}  // namespace rozi::test
