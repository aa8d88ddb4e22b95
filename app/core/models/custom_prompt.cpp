/*
 * Reads, writes and checks a user's custom prompt. fromJson is strict and throws
 * CustomPromptDecodeError at the first field it can't read, taking the id from its caller because
 * the payload doesn't hold it. validate is separate: neither fromJson nor copyWith calls it, so
 * code that accepts new text must do so itself.
 */
#include "core/models/custom_prompt.h"

#include "core/models/custom_session_type_snapshot.h"
#include "core/text/text_whitespace.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

// A missing key and a null fail just like a number does: both times are mandatory.
firebase::Timestamp readTime(const nlohmann::ordered_json &payload, const char *key) {
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string())
        throw CustomPromptDecodeError(std::string("custom prompt field ") + key + " is not text");
    const QString text = QString::fromStdString(it->get<std::string>());
    // Kept to the microsecond, as the stored form writes it.
    if (auto t = parseIsoTime(text)) return firebase::Timestamp::fromMicroseconds(t->toMicroseconds());
    throw CustomPromptDecodeError(std::string("custom prompt field ") + key + " is not an ISO-8601 time");
}

}  // namespace

// The strict RFC 3339 reading goes first; Qt's is the fallback for text without a zone. Such text
// depends on the device's time zone: "2024-05-01T10:00:00" read at UTC+2 is 08:00 UTC.
std::optional<firebase::Timestamp> parseIsoTime(const QString &text) {
    if (auto t = firebase::Timestamp::parseRfc3339(text)) return t;
    const QDateTime local = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (local.isValid()) return firebase::Timestamp::fromDateTime(local);
    return std::nullopt;
}

CustomPrompt CustomPrompt::fromJson(const QString &id, const nlohmann::ordered_json &payload) {
    if (!payload.is_object()) throw CustomPromptDecodeError("custom prompt payload is not an object");
    CustomPrompt p;
    p.id = id;
    const auto prompt = payload.find("prompt");
    if (prompt == payload.end() || !prompt->is_string())
        throw CustomPromptDecodeError("custom prompt field prompt is not text");
    p.prompt = QString::fromStdString(prompt->get<std::string>());
    p.createdAt = readTime(payload, "createdAt");
    p.updatedAt = readTime(payload, "updatedAt");
    const auto order = payload.find("order");
    // A missing or null order keeps kMissingOrder, the field's default.
    if (order != payload.end() && !order->is_null()) {
        if (!order->is_number_integer()) throw CustomPromptDecodeError("custom prompt field order is not an integer");
        // The library holds signed and unsigned integers apart, so each is compared in its own
        // type. Read as signed, 18446744073709551615 would turn into -1 and pass the range check.
        const bool fits = order->is_number_unsigned() ? order->get<std::uint64_t>() <= std::uint64_t(INT32_MAX)
                                                       : order->get<std::int64_t>() >= INT32_MIN &&
                                                             order->get<std::int64_t>() <= INT32_MAX;
        if (!fits) throw CustomPromptDecodeError("custom prompt field order is out of range");
        const std::int64_t value = order->get<std::int64_t>();
        p.order = int(value);
    }
    return p;
}

// The order is written even when it is the default, so a payload that had none gains 999999 once
// it is saved again.
nlohmann::ordered_json CustomPrompt::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["prompt"] = prompt.toStdString();
    j["createdAt"] = custom_session_type_values::isoUtcText(createdAt).toStdString();
    j["updatedAt"] = custom_session_type_values::isoUtcText(updatedAt).toStdString();
    j["order"] = order;
    return j;
}

// Keeps the id, creation time and order. The new text is stored exactly as given, so trim and
// validate it beforehand.
CustomPrompt CustomPrompt::copyWith(QString newPrompt, firebase::Timestamp newUpdatedAt) const {
    CustomPrompt p = *this;
    p.prompt = std::move(newPrompt);
    p.updatedAt = newUpdatedAt;
    return p;
}

QString CustomPrompt::trimmed(const QString &text) { return trimWhitespace(text); }

std::optional<QString> CustomPrompt::validate(const QString &text) {
    // Matches a "<" with a later ">", even across lines, so "x < 3 and y > 2" is refused as well,
    // while "a < b" passes.
    static const QRegularExpression kTag(QStringLiteral("<[^>]*>"));
    // All rules look at the trimmed text, so surrounding spaces don't count towards the length and
    // a text of spaces alone is empty.
    const QString t = trimmed(text);
    if (t.isEmpty()) return QStringLiteral("Prompt cannot be empty");
    if (t.size() > kMaxLength) return QStringLiteral("Prompt must be less than 1000 characters");
    if (kTag.match(t).hasMatch()) return QStringLiteral("HTML or XML tags are not allowed");
    return std::nullopt;
}
