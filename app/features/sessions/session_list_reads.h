#pragma once

#include "features/sessions/session_list_ports.h"
#include "l10n/app_localizations.h"

#include <QString>
#include <QVariant>

#include <exception>
#include <optional>
#include <vector>

// The session list's reads of a session map and the small steps its flows share.
namespace session_list {

// The texts of the language in force (English when none is set).
AppLocalizations texts();

std::optional<QString> nonEmpty(const std::optional<QString> &text);
// The session's non-empty cloud id.
std::optional<QString> cloudIdOf(const Json &session);
std::optional<qint64> topicIdOf(const Json &session);
// The write target: the non-empty cloud id text, else the local id; throws "Invalid session identifier: x".
QVariant writeTarget(const Json &session);
// The local id as the deletions read it: an integer `id`, numeric text, or without an `id` the
// identifier as a number; none otherwise.
std::optional<qint64> localIdOf(const Json &session);
// The listed session of this identifier (its cloud id, else its local id) as a whole map; none when not listed.
std::optional<Json> findSessionByIdentifier(const SessionList &sessions, const QString &identifier);
// The topic fields of a write filing the session under `topic` (none or "No topic": removed).
TopicWrite topicWriteOf(const std::optional<topics::AssignableTopic> &topic, bool confirmed = false);
void addOnce(std::vector<qint64> &ids, qint64 id);
QString errorText(const std::exception &e);
// Recounts the topic's statistics; a failure is logged and the flow goes on.
QCoro::Task<void> updateTopicStatsSafely(topics::TopicAssignmentPort *port, qint64 topicId);

}  // namespace session_list
