#include "core/session/session_title.h"
#include "runtime/json_variant.h"

#include <nlohmann/json.hpp>

namespace session_title {

QSet<QString> placeholderTitles(const std::optional<QString> &localizedSummaryTitle) {
    QSet<QString> titles{QStringLiteral("Imported Audio Session"), QStringLiteral("Imported Transcript Session"),
                         QStringLiteral("Session Summary")};
    if (localizedSummaryTitle && !localizedSummaryTitle->trimmed().isEmpty()) titles.insert(localizedSummaryTitle->trimmed());
    return titles;
}

bool isRealTitle(const std::optional<QString> &title, const QSet<QString> &placeholders) {
    if (!title) return false;
    const QString trimmed = title->trimmed();
    return !trimmed.isEmpty() && !placeholders.contains(trimmed);
}

namespace {
// The calendar event's title from the stored context; none when blank or undecodable.
std::optional<QString> calendarEventTitle(const std::optional<QString> &json) {
    if (!json || json->trimmed().isEmpty()) return std::nullopt;
    const auto decoded = JsonVariant::parseText<nlohmann::json>(json->toStdString()).value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (decoded.is_discarded() || !decoded.is_object()) return std::nullopt;
    const auto it = decoded.find("title");
    if (it == decoded.end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>());
}
}  // namespace

bool isCalendarInviteTitle(const std::optional<QString> &title, const std::optional<QString> &calendarContextJson) {
    if (!title || title->trimmed().isEmpty()) return false;
    const auto event = calendarEventTitle(calendarContextJson);
    return event && title->trimmed() == event->trimmed();
}

std::optional<QString> resolveSessionTitleForFinalize(const std::optional<QString> &calendarContextJson,
                                                      const std::optional<QString> &generatedTitle,
                                                      const std::optional<QString> &existingTitle,
                                                      const std::optional<QString> &localizedSummaryTitle) {
    const QSet<QString> placeholders = placeholderTitles(localizedSummaryTitle);
    if (!isCalendarInviteTitle(existingTitle, calendarContextJson)) {
        return isRealTitle(existingTitle, placeholders) ? existingTitle : generatedTitle;
    }
    return isRealTitle(generatedTitle, placeholders) ? generatedTitle : existingTitle;
}

}  // namespace session_title

#include "core/session/session_helpers.h"

namespace session_title {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;

namespace {
std::optional<QString> calendarJsonOf(const Json &session) {
    const Json &stored = field(session, "calendar_context_json");
    if (stored.is_string() && !textOf(stored).trimmed().isEmpty()) return textOf(stored);
    const Json &map = field(session, "calendarContext");
    if (map.is_object()) return QString::fromStdString(map.dump());
    return std::nullopt;
}
bool stringFieldEmpty(const Json &value, const QSet<QString> &treatAsEmpty = {}) {
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    const QString trimmed = textOf(value).trimmed();
    return trimmed.isEmpty() || treatAsEmpty.contains(trimmed);
}
bool todosEmpty(const Json &value) {
    if (value.is_null()) return true;
    if (value.is_array()) return value.empty();
    if (value.is_string()) {
        const QString trimmed = textOf(value).trimmed();
        return trimmed.isEmpty() || trimmed == QStringLiteral("[]");
    }
    return false;
}
}  // namespace

bool isSessionTitleReplaceable(const Json &session, const std::optional<QString> &localizedSummaryTitle) {
    const Json &title = field(session, "title");
    if (title.is_null()) return true;
    if (!title.is_string()) return false;
    const QString text = textOf(title);
    if (isRealTitle(text, placeholderTitles(localizedSummaryTitle))) return isCalendarInviteTitle(text, calendarJsonOf(session));
    return true;
}

bool isSessionStuckAwaitingProcessing(const std::optional<QString> &processingKey, const std::optional<QString> &inFlightStatus,
                                      bool live, const std::optional<QString> &localizedSummaryTitle,
                                      const QSet<QString> &recapPlaceholders, const Json &session, const QString &sessionKey) {
    if (live || session_helpers::storedFlag(field(session, "is_active"))) return false;
    if ((processingKey && *processingKey == sessionKey) || inFlightStatus) return false;
    const Json &transcript = field(session, "transcript");
    if (!transcript.is_string() || textOf(transcript).trimmed().isEmpty()) return false;
    return isSessionTitleReplaceable(session, localizedSummaryTitle) && stringFieldEmpty(field(session, "recap"), recapPlaceholders) &&
           stringFieldEmpty(field(session, "meeting_minutes")) && todosEmpty(field(session, "user_todos"));
}

std::optional<qint64> sessionIdIfStuckAndRetryable(const std::optional<QString> &processingKey,
                                                   const QHash<QString, QString> &inFlightStatus, bool live,
                                                   const std::optional<QString> &localizedSummaryTitle,
                                                   const QSet<QString> &recapPlaceholders, const Json &session) {
    const Json &id = field(session, "id");
    if (!id.is_number_integer()) return std::nullopt;
    const Json &cloud = field(session, "firestore_id");
    const QString key = cloud.is_null() ? QString::number(id.get<qint64>()) : textOf(cloud);
    const auto status = inFlightStatus.contains(key) ? std::optional<QString>(inFlightStatus.value(key)) : std::nullopt;
    if (!isSessionStuckAwaitingProcessing(processingKey, status, live, localizedSummaryTitle, recapPlaceholders, session, key)) {
        return std::nullopt;
    }
    return id.get<qint64>();
}

}  // namespace session_title
