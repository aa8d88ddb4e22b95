#pragma once

// How highlights are shown: their labels and the texts they are shared as (in ports.h, which the
// sibling screens share), their grouping by session and topic, the session and topic lookups, and
// the placement of the master-detail layout. Pure functions over values, so the screens stay thin
// and the rules are tested without a window.

#include "core/models/highlight.h"
#include "features/highlights/ports.h"
#include "features/topics/ports.h"
#include "l10n/app_localizations.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace highlight_view {

using SessionMap = nlohmann::ordered_json;

// The session key of a highlight: its session's cloud id, else its local session id, else "unknown".
QString sessionKeyOf(const Highlight &highlight);
inline constexpr const char *kUnknownSession = "unknown";
inline constexpr const char *kUncategorized = "uncategorized";

// The first session whose "firestore_id" or "id", as text, equals `key`.
const SessionMap *findSession(const std::vector<SessionMap> &sessions, const QString &key);
QString sessionTitle(const SessionMap *session);  // "Session" when unknown or untitled
bool sessionHasAudio(const SessionMap *session);  // "audio_file_path" present and not empty
// The grouping key of a session's topic: the first present of "topic_firestore_id",
// "topicFirestoreId", "topic_id", "topicId", else "uncategorized" (also for no session).
QString topicKeyOfSession(const SessionMap *session);
// The topic id a session's badge is looked up by ("topicFirestoreId" is not read); empty for none.
QString badgeTopicIdOfSession(const SessionMap *session);
// The topic whose cloud id or local id equals `key`.
std::optional<topics::ListedTopic> findTopic(const std::vector<topics::ListedTopic> &topics, const QString &key);

// "Mar 5 · 2:07 PM · 45 minutes" from a session's "date" and "duration" (minutes); a date text
// that does not parse drops the date and time, a non-text date reads as `now`.
QString sessionTimeAndDuration(const SessionMap *session, const QString &language, const QDateTime &now);

// Groups in the order of their newest highlight, holding indexes into the list given.
using SessionGroups = std::vector<std::pair<QString, std::vector<int>>>;
using TopicGroups = std::vector<std::pair<QString, SessionGroups>>;
SessionGroups groupBySession(const std::vector<Highlight> &highlights);
// By the topic of each highlight's session; highlights of unknown sessions land under
// "uncategorized", which the screens leave out.
TopicGroups groupByTopic(const std::vector<Highlight> &highlights, const std::vector<SessionMap> &sessions);

// The master-detail layout for a body `width` wide: the list beside the card, or the list centred.
struct DetailPlacement {
    double listWidth = 0;
    double detailWidth = 0;
    double detailRightInset = 0;
    double centredListWidth = 0;
    double centredListLeft = 0;
};
DetailPlacement detailPlacement(double width);

}  // namespace highlight_view
