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
