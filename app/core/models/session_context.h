#pragma once

#include <QString>

#include <firebase/value.h>

#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

// A stored context payload that cannot be read (a title or content that is not text).
class SessionContextFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A saved user context: a short text about the user, the people they meet and what they want from
// their sessions. Stored as a personalization record of the kind "context"; the id is the record
// id, not part of the stored map.
struct SessionContext {
    std::optional<QString> id;
    QString title;
    QString content;
    firebase::Timestamp createdAt;
    firebase::Timestamp updatedAt;
    bool isDefault = false;

    bool operator==(const SessionContext &) const = default;

    // Missing times are the current time of the App clock.
    static SessionContext make(std::optional<QString> id, QString title, QString content, bool isDefault,
                               std::optional<firebase::Timestamp> createdAt = std::nullopt,
                               std::optional<firebase::Timestamp> updatedAt = std::nullopt);

    // Any of id, title, content, default flag and update time; the creation time always stays.
    struct Changes {
        std::optional<std::optional<QString>> id;
        std::optional<QString> title;
        std::optional<QString> content;
        std::optional<bool> isDefault;
        std::optional<firebase::Timestamp> updatedAt;
    };
    SessionContext copyWith(const Changes &changes) const;

    // "title", "content", "createdAt", "updatedAt" (cloud timestamps), "isDefault", in that order.
    firebase::Map toMap() const;
    // A stored payload (cloud timestamps or ISO-8601 text) and its record id. A missing or null
    // title reads as "Untitled Context", missing content as ""; a present title or content that is
    // not text throws SessionContextFormatError. Unreadable times are now; "isDefault" is true for
    // true, the text "true" (any case, trimmed) and a non-zero number.
    static SessionContext fromMap(const nlohmann::ordered_json &map, std::optional<QString> id);
};
