/*
 * Hashes a JSON array of the transcript and a canonical copy of its turns, so that key order and
 * the integer or decimal form of a number do not change the fingerprint. Turns given as text are
 * decoded first, and a failure at any step gives nullopt instead of a partial hash.
 */
#include "core/transcript/speaker_transcript_basis.h"

#include "core/transcript/stored_transcript_segments.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

constexpr int kMaxBasisDepth = 64;

// The fingerprint's form of the turns: keys in UTF-16 order, every number a double.
std::optional<Json> basisForm(const Json &value, int depth) {
    // Turns passed in already decoded have not met the text decoder's depth limit, so the
    // recursion is bounded here as well.
    if (depth > kMaxBasisDepth) return std::nullopt;
    if (value.is_object()) {
        std::vector<QString> keys;
        for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(QString::fromStdString(it.key()));
        // ordered_json dumps keys in insertion order, so inserting them sorted gives {"b":1,"a":2}
        // and {"a":2,"b":1} the same text.
        std::sort(keys.begin(), keys.end());
        Json out = Json::object();
        for (const QString &key : keys) {
            auto inner = basisForm(value[key.toStdString()], depth + 1);
            if (!inner) return std::nullopt;
            out[key.toStdString()] = std::move(*inner);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &item : value) {
            auto inner = basisForm(item, depth + 1);
            if (!inner) return std::nullopt;
            out.push_back(std::move(*inner));
        }
        return out;
    }
    if (value.is_number()) {
        const double d = value.get<double>();
        // dump() writes NaN and infinity as null, which would hash like a real null.
        if (!std::isfinite(d)) return std::nullopt;
        return Json(d);
    }
    return value;
}

}  // namespace

std::optional<QString> speakerTranscriptBasis(const QString &transcript, const Json &segments) {
    // Turns stored as text are decoded leniently, as every reader of stored turns does.
    const std::optional<Json> decoded = segments.is_string() ? decodeStoredTranscriptJson(segments.get<std::string>())
                                                             : std::optional<Json>(segments);
    if (!decoded || !decoded->is_array()) return std::nullopt;
    for (const Json &item : *decoded)
        if (!item.is_object()) return std::nullopt;
    const auto canonical = basisForm(*decoded, 0);
    if (!canonical) return std::nullopt;
    // dump() throws when a string is not valid UTF-8; that too ends as nullopt.
    try {
        const std::string text = Json::array({transcript.toStdString(), *canonical}).dump();
        return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}
