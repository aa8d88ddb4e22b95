/*
 * Converts a custom model entry between its JSON object and the struct, throwing on input it
 * cannot accept. fromJson fills a local entry field by field and returns it at the end, so the
 * first fault throws and no half-read entry reaches the caller. toJson writes the same keys and
 * does no checks of its own.
 */
#include "custom_model_entry.h"

#include <QDateTime>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// An absent key, a null and a value of another type all throw; an empty string passes.
QString requiredString(const nlohmann::ordered_json &json, const char *key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw CustomModelEntryError(std::string("custom model entry: \"") + key + "\" must be a string");
    return QString::fromStdString(it->get<std::string>());
}

// Absent and null both give nullopt, but a value of another type throws instead of counting as
// absent.
std::optional<QString> optionalString(const nlohmann::ordered_json &json, const char *key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        throw CustomModelEntryError(std::string("custom model entry: \"") + key + "\" must be a string");
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

CustomModelEntry CustomModelEntry::fromJson(const nlohmann::ordered_json &json) {
    if (!json.is_object()) throw CustomModelEntryError("custom model entry must be an object");
    CustomModelEntry e;
    e.id = requiredString(json, "id");
    e.name = requiredString(json, "name");
    e.absolutePath = requiredString(json, "absolute_path");
    e.bookmarkBase64 = optionalString(json, "bookmark_base64");
    const auto size = json.find("file_size_bytes");
    if (size == json.end() || !size->is_number())
        throw CustomModelEntryError("custom model entry: \"file_size_bytes\" must be a number");
    if (size->is_number_float()) {
        // Truncated toward zero; a value no 64-bit size can hold is refused (converting it would be undefined).
        const double d = std::trunc(size->get<double>());
        // The upper bound is 2^63, one more than the largest qint64, so it is refused with >=. The
        // lower bound is exactly the smallest qint64, so it is accepted.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            throw CustomModelEntryError("custom model entry: \"file_size_bytes\" is out of range");
        e.fileSizeBytes = qint64(d);
    } else if (size->is_number_unsigned()) {
        // Compared as unsigned before the conversion: 9223372036854775808 fits a uint64 but not a
        // qint64.
        const auto u = size->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            throw CustomModelEntryError("custom model entry: \"file_size_bytes\" is out of range");
        e.fileSizeBytes = qint64(u);
    } else {
        e.fileSizeBytes = size->get<qint64>();
    }
    e.addedAt = requiredString(json, "added_at");
    // The second try reads the first 23 characters, the length of "2024-01-02T03:04:05.123", so
    // further fraction digits don't make the text invalid. It only checks; addedAt keeps the whole
    // text.
    if (!QDateTime::fromString(e.addedAt, Qt::ISODateWithMs).isValid() &&
        !QDateTime::fromString(e.addedAt.left(23), Qt::ISODateWithMs).isValid())
        throw CustomModelEntryError("custom model entry: \"added_at\" is not an ISO-8601 date-time");
    e.quantization = optionalString(json, "quantization");
    e.sizeLabel = optionalString(json, "size_label");
    return e;
}

nlohmann::ordered_json CustomModelEntry::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = id.toStdString();
    j["name"] = name.toStdString();
    j["absolute_path"] = absolutePath.toStdString();
    // An unset optional leaves its key out rather than writing null; fromJson reads both as unset.
    if (bookmarkBase64) j["bookmark_base64"] = bookmarkBase64->toStdString();
    j["file_size_bytes"] = fileSizeBytes;
    j["added_at"] = addedAt.toStdString();
    if (quantization) j["quantization"] = quantization->toStdString();
    if (sizeLabel) j["size_label"] = sizeLabel->toStdString();
    return j;
}
