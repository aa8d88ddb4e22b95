#pragma once

// JSON text nested `levels` arrays deep around `inner`: what a hostile peer sends to run a reader
// that follows values down the stack out of it (100,000 levels take 200 KB).
#include <string>

inline std::string nestedJsonArrays(int levels, const std::string &inner = "1") {
    std::string text(std::size_t(levels), '[');
    text += inner;
    text.append(std::size_t(levels), ']');
    return text;
}
