// One session of a team topic: whether the member may change it, its full map, and taking the
// member's own session out of the topic.
#include "features/topics/shared_topic_delegate.h"

#include "features/history/ports.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_service.h"

#include <QDateTime>
#include <QVariant>

namespace {

using SessionMap = SharedTopicDelegate::SessionMap;

// Decides whether the member may change a listed session, builds its full map, and takes an own
// session out of the topic. Stored rows, full sessions and the team's copies are reached through
// the SessionReads callbacks, and a missing callback counts as nothing found. hydrateSession()
// lets isReadOnlySession() choose between the team's copy and the member's store, while
// removeSession() starts from canRemove(). After a read both ask isCurrent() again, because the
// account or the topic can move while the coroutine waits.
std::optional<QString> textAt(const SessionMap &map, const char *key) {
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Only a JSON true counts; a missing key, the number 1 or the text "true" all give false.
bool flagAt(const SessionMap &map, const char *key) {
    if (!map.is_object()) return false;
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

// `date`, else `startTime` (milliseconds since the epoch or a text), as local ISO-8601 text when
// it parses; none when neither is there.
std::optional<SessionMap> localDate(const SessionMap &full) {
    // A null `date` falls through to `startTime`, but the first key with a value decides.
    for (const char *key : {"date", "startTime"}) {
        const auto it = full.find(key);
        if (it == full.end() || it->is_null()) continue;
        QDateTime parsed;
        if (it->is_number()) parsed = QDateTime::fromMSecsSinceEpoch(it->get<qint64>());
        else if (it->is_string()) parsed = QDateTime::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODateWithMs);
        // A value that does not parse is returned unchanged, so the caller still shows what was
        // stored instead of losing it.
        if (!parsed.isValid()) return *it;
        return SessionMap(parsed.toLocalTime().toString(Qt::ISODateWithMs).toStdString());
    }
    return std::nullopt;
}

}  // namespace

// Answers true unless the session is proven to be the member's own and changeable. The order
// matters: a stale delegate must not get as far as reading the controller or the stored rows.
bool SharedTopicDelegate::isReadOnlySession(const SessionMap &session, const SessionReads &reads) const {
    if (!isCurrent() || !capturedUid_) return true;
    if (flagAt(session, "_team_read_only")) return true;
    const SessionRecord r = session_record::recordOf(session);
    // A row without an owner id compares unequal to the captured uid, which is known to be set
    // here, and so is read-only.
    if (r.sharedOwnerIdText != capturedUid_) return true;
    if (controller_->access().cloudSyncOn) return false;
    const std::optional<QString> cloudId = r.firestoreIdIsText ? r.firestoreId : std::nullopt;
    return !(cloudId && reads.ownRow && reads.ownRow(*cloudId));
}

QCoro::Task<std::optional<SessionMap>> SharedTopicDelegate::hydrateSession(std::shared_ptr<SharedTopicDelegate> self, SessionMap session,
                                                                           SessionReads reads) {
    if (!self || !self->isCurrent() || !session.is_object()) co_return std::nullopt;
    registerPrune(self);
    const SessionRecord r = session_record::recordOf(session);
    const QString cloudId = r.firestoreIdIsText ? r.firestoreId.value_or(QString()) : QString();
    // This branch also takes the member's own session when cloud sync is off and no row is stored
    // here; it is then read from the team under the member's own uid.
    if (self->isReadOnlySession(session, reads)) {
        const QString owner = r.sharedOwnerIdText.value_or(QString());
        if (owner.isEmpty() || cloudId.isEmpty() || !reads.teammateSession) co_return std::nullopt;
        const QString orgId = self->controller_->access().orgId.value_or(QString());
        SessionMap shown;
        try {
            auto reading = reads.teammateSession(orgId, self->topic_.topicId, owner, cloudId);
            shown = co_await std::move(reading);
        } catch (const std::exception &error) {
            if (SharedTopicService::isUnavailable(error)) co_return std::nullopt;
            throw;
        }
        if (!self->isCurrent() || !shown.is_object()) co_return std::nullopt;
        // The listed row is the base and the read values win: a title in both comes from the read,
        // while an owner label that only the listing has survives.
        SessionMap out = session;
        for (auto it = shown.begin(); it != shown.end(); ++it) out[it.key()] = it.value();
        // Set after the merge so that no value from the read can replace it; isReadOnlySession()
        // on the resulting map then answers true by this flag.
        out["_team_read_only"] = true;
        out["is_shared"] = true;
        co_return out;
    }
    const std::optional<SessionMap> row = reads.ownRow ? reads.ownRow(cloudId) : std::nullopt;
    if (!reads.fullSession) co_return std::nullopt;
    // Without a stored row there is no local id, and the session is looked up by its cloud id
    // alone.
    auto loading = reads.fullSession(row ? session_record::localIdOf(*row) : std::nullopt, cloudId);
    std::optional<SessionMap> full = co_await std::move(loading);
    if (!self->isCurrent() || !full || !full->is_object()) co_return std::nullopt;
    SessionMap out = std::move(*full);
    if (out.find("id") == out.end() || out["id"].is_null()) out["id"] = cloudId.toStdString();
    // Identity fields are overwritten even when the stored session has its own. The uid can be
    // dereferenced because isReadOnlySession() returns true without one.
    out["firestore_id"] = cloudId.toStdString();
    out["owner_id"] = self->capturedUid_->toStdString();
    out["user_id"] = self->capturedUid_->toStdString();
    if (const std::optional<SessionMap> date = localDate(out)) out["date"] = *date;
    out["is_shared"] = false;
    if (const auto label = session.find("_team_owner_label"); label != session.end()) out["_team_owner_label"] = *label;
    co_return out;
}

QCoro::Task<bool> SharedTopicDelegate::removeSession(std::shared_ptr<SharedTopicDelegate> self, SessionMap session, SessionReads reads) {
    if (!self || !self->canRemove(session) || !reads.fullSession || !reads.clearTeamTopic) co_return false;
    const SessionRecord r = session_record::recordOf(session);
    const QString cloudId = r.firestoreIdIsText ? r.firestoreId.value_or(QString()) : QString();
    const std::optional<SessionMap> row = reads.ownRow ? reads.ownRow(cloudId) : std::nullopt;
    const std::optional<qint64> localId = row ? session_record::localIdOf(*row) : std::nullopt;
    // The stored session is read afresh because the listed map may be older than a move to another
    // topic.
    auto loading = reads.fullSession(localId, cloudId);
    const std::optional<SessionMap> full = co_await std::move(loading);
    if (!self->isCurrent() || !full || !full->is_object()) co_return false;
    const QString orgId = self->controller_->access().orgId.value_or(QString());
    // The second spelling is used only when the first is absent or not text; an empty text under
    // the first key still wins.
    const auto either = [&](const char *a, const char *b) {
        const std::optional<QString> first = textAt(*full, a);
        return first ? first : textAt(*full, b);
    };
    // Only a session still filed under this very team topic is taken out of it.
    if (either("topic_org_id", "topicOrgId") != orgId || either("topic_firestore_id", "topicId") != self->topic_.topicId) co_return false;
    const QVariant sessionId = localId ? QVariant::fromValue(*localId) : QVariant(cloudId);
    auto clearing = reads.clearTeamTopic(sessionId, self->topic_.topicId, orgId);
    co_await std::move(clearing);
    co_return true;
}
