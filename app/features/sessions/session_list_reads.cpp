/*
 * Reads ids and topic fields out of session maps and turns them into the values the session list's
 * store calls take. The id readers build on one another: writeTarget tries cloudIdOf, then
 * localIdOf, and throws when neither gives an id. Nothing here keeps state, and only
 * updateTopicStatsSafely waits for anything.
 */
#include "features/sessions/session_list_reads.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"

#include <algorithm>
#include <stdexcept>

using session_helpers::sessionIdentifierFromMap;

namespace session_list {

namespace {

// The whole text must be a number that fits 64 bits: "42" gives 42, while "42a" and an empty text
// give none.
std::optional<qint64> parsedInteger(const QString &text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

AppLocalizations texts() {
    const LocalizationManager *manager = LocalizationManager::current();
    return manager ? manager->localizations() : lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

std::optional<QString> nonEmpty(const std::optional<QString> &text) {
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

std::optional<QString> cloudIdOf(const Json &session) { return nonEmpty(session_record::cloudIdOf(session)); }

std::optional<qint64> topicIdOf(const Json &session) { return session_record::recordOf(session).topicId; }

QVariant writeTarget(const Json &session) {
    if (std::optional<QString> cloudId = cloudIdOf(session)) return *cloudId;
    if (std::optional<qint64> localId = localIdOf(session)) return QVariant::fromValue(*localId);
    throw std::invalid_argument(("Invalid session identifier: " + sessionIdentifierFromMap(session).value_or(QString())).toStdString());
}

std::optional<qint64> localIdOf(const Json &session) {
    const SessionRecord r = session_record::recordOf(session);
    if (r.localId) return r.localId;
    // A list id that is not a number ends the search here: list id "abc" with cloud id "42" gives
    // none, not 42.
    if (!r.listId.isEmpty()) return parsedInteger(r.listId);
    // Without an id, only a cloud id that is a number names a row.
    const std::optional<QString> cloudId = nonEmpty(r.firestoreId);
    return cloudId ? parsedInteger(*cloudId) : std::nullopt;
}

std::optional<Json> findSessionByIdentifier(const SessionList &sessions, const QString &identifier) {
    // The first match wins, and only the matching row is turned into a whole map.
    for (const SessionListRow &session : sessions)
        if (sessionIdentifierFromMap(session) == identifier) return session.toJson();
    return std::nullopt;
}

TopicWrite topicWriteOf(const std::optional<topics::AssignableTopic> &topic, bool confirmed) {
    TopicWrite write;
    // The "No topic" entry is handled like a missing topic: the three id fields stay empty, which
    // makes the write a removal.
    if (topic && !topic->isNoTopicEntry()) {
        write.topicId = topic->localId;
        write.topicFirestoreId = topic->firestoreId;
        write.topicOrgId = topic->orgId;
    }
    write.teamTopicUploadConfirmed = confirmed;
    return write;
}

void addOnce(std::vector<qint64> &ids, qint64 id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

QCoro::Task<void> updateTopicStatsSafely(topics::TopicAssignmentPort *port, qint64 topicId) {
    if (!port) co_return;
    // Only exceptions derived from std::exception are held back; others reach the caller.
    try {
        QCoro::Task<void> counting = port->updateTopicStats(topicId, true);
        co_await std::move(counting);
    } catch (const std::exception &e) {
        logger().w("Topic stats refresh failed for id=" + QString::number(topicId) + " (continuing): " + errorText(e));
    }
}

}  // namespace session_list
