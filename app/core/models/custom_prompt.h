#pragma once

#include <QString>

#include <firebase/value.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

// An ISO-8601 time: RFC 3339 with "Z" or an offset, or a date and time without one (local time).
std::optional<firebase::Timestamp> parseIsoTime(const QString &text);

// A stored custom prompt payload that cannot be read (wrong type, unparsable time).
class CustomPromptDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One of the user's own quick prompts, as kept in a personalization record of kind "customPrompt"
// (the record id is `id`; the payload holds the rest). Immutable.
struct CustomPrompt {
    static constexpr int kMaxLength = 1000;  // UTF-16 code units after trimming
    static constexpr int kMissingOrder = 999999;

    QString id;
    QString prompt;
    firebase::Timestamp createdAt;
    firebase::Timestamp updatedAt;
    int order = kMissingOrder;

    // Throws CustomPromptDecodeError for a payload that is not an object, a `prompt` that is not
    // text, a time that is not ISO-8601 text or an `order` that is neither an integer nor absent.
    static CustomPrompt fromJson(const QString &id, const nlohmann::ordered_json &payload);
    // {"prompt", "createdAt", "updatedAt", "order"}, times as UTC ISO-8601 text.
    nlohmann::ordered_json toJson() const;
    CustomPrompt copyWith(QString newPrompt, firebase::Timestamp newUpdatedAt) const;

    // The message of the first rule the trimmed text breaks, or nullopt when it may be stored.
    static std::optional<QString> validate(const QString &text);
    // The text as it is stored and measured.
    static QString trimmed(const QString &text);

    bool operator==(const CustomPrompt &) const = default;
};
