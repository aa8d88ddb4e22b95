/*
 * Finds a JSON object in free text by trying looser and looser readings: the inside of a code
 * fence, the entire text, then the first balanced range that parses. A fence that holds no object
 * does not end the search.
 */
#include "utils/transcript/transcript_json_extract.h"

#include <string>

using Json = nlohmann::ordered_json;

namespace transcript_json {
namespace {

std::optional<Json> parseObject(const std::string &text) {
    // With exceptions turned off, bad input comes back as a discarded value.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// End (exclusive) of the balanced object starting at `open`, or npos.
size_t balancedEnd(const std::string &s, size_t open) {
    // One counter serves braces and brackets alike, so "{]" counts as balanced here and is turned
    // down later by parseObject().
    int depth = 0;
    bool inString = false, escaped = false;
    for (size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (inString) {
            // Brackets inside strings do not count, and a backslash hides the next character, so a
            // quoted \" does not end the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{' || c == '[') ++depth;
        else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return std::string::npos;
}

std::optional<Json> firstBalancedObject(const std::string &s) {
    for (size_t open = s.find('{'); open != std::string::npos; open = s.find('{', open + 1)) {
        const size_t end = balancedEnd(s, open);
        // An unclosed brace only rules out this start: in `{ x {"a":1}` the second brace still
        // yields the object.
        if (end == std::string::npos) continue;
        if (auto j = parseObject(s.substr(open, end - open))) return j;
    }
    return std::nullopt;
}

std::optional<std::string> codeBlock(const std::string &s) {
    const size_t fence = s.find("```");
    if (fence == std::string::npos) return std::nullopt;
    // Skips the rest of the fence line, such as a "json" tag.
    size_t start = s.find('\n', fence + 3);
    if (start == std::string::npos) return std::nullopt;
    ++start;
    const size_t close = s.find("```", start);
    // An unclosed fence runs to the end of the text.
    return s.substr(start, close == std::string::npos ? std::string::npos : close - start);
}

}  // namespace

Json extractJson(const QString &text) {
    const std::string s = text.toStdString();
    if (auto block = codeBlock(s)) {
        if (auto j = parseObject(*block)) return *j;
        if (auto j = firstBalancedObject(*block)) return *j;
    }
    if (auto j = parseObject(s)) return *j;
    if (auto j = firstBalancedObject(s)) return *j;
    return Json::object();
}

std::optional<Json> extractJsonObject(const QString &text) { return firstBalancedObject(text.toStdString()); }

}  // namespace transcript_json
