#pragma once

// The one bounded way to read JSON text that comes from outside the process (network answers,
// files, other processes, the keychain, rows other devices wrote). Plain C++ and nlohmann-json, so
// the helper process and the extraction worker use it as the App does; the App's QJsonDocument
// form is declared in app/runtime/json_variant.h.
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace JsonVariant {

// Deepest nesting of arrays and objects parseText accepts. Copying, writing or comparing a value
// recurses once per level, so a text nested deeper is refused instead of being followed down the
// stack.
inline constexpr int kMaxParseDepth = 256;

// Why parseText refused a text.
struct ParseFailure {
    bool tooDeep = false;  // nested deeper than the limit (and so never handed to the parser)
    std::string message;   // otherwise the parser's message
};

// What parseTextOrThrow throws for a text that is not JSON: one of nlohmann's own exceptions, so a
// caller that tells decoding failures apart from other errors keeps doing so.
struct ParseError : nlohmann::json::exception {
    explicit ParseError(const std::string &what) : nlohmann::json::exception(101, what.c_str()) {}
};
// What parseTextOrThrow throws for a text nested past its limit; the type names the refusal in logs
// that record only an exception's type.
struct NestingTooDeep : ParseError {
    using ParseError::ParseError;
};

namespace detail {

// Whether `text` opens more than `maxDepth` arrays and objects inside one another, counted in one
// pass over the bytes so that an absurdly deep text is refused before anything is built from it.
inline bool nestsDeeperThan(std::string_view text, int maxDepth) {
    // Each level takes an opening bracket: a text no longer than the limit cannot go deeper.
    if (maxDepth >= 0 && text.size() <= std::size_t(maxDepth)) return false;
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace detail

// JSON text from outside as a value: the one bounded way in. Nullopt when it is not JSON or nests
// deeper than maxDepth, that is, opens more than maxDepth arrays and objects inside one another
// (brackets inside strings are text); the reason goes to *failure when one is given. Json is
// ordered_json, nlohmann::json for a caller whose values keep their keys sorted, or (App only)
// QJsonDocument.
template <typename Json = nlohmann::ordered_json>
std::optional<Json> parseText(std::string_view text, int maxDepth = kMaxParseDepth, ParseFailure *failure = nullptr) {
    if (detail::nestsDeeperThan(text, maxDepth)) {
        if (failure) *failure = {true, {}};
        return std::nullopt;
    }
    if (!failure) {
        Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const std::exception &e) {
        *failure = {false, e.what()};
        return std::nullopt;
    }
}

// The same for a caller that refuses by exception: throws NestingTooDeep or ParseError (both
// std::exception) instead of answering nullopt.
template <typename Json = nlohmann::ordered_json>
Json parseTextOrThrow(std::string_view text, int maxDepth = kMaxParseDepth) {
    ParseFailure failure;
    std::optional<Json> parsed = parseText<Json>(text, maxDepth, &failure);
    if (parsed) return std::move(*parsed);
    if (failure.tooDeep) throw NestingTooDeep("JSON text nested deeper than " + std::to_string(maxDepth) + " levels");
    throw ParseError(failure.message);
}

}  // namespace JsonVariant
