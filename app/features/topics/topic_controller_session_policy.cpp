// The topic controller's use-other-sessions choice: saved with its change stamp, shown in the
// list and pushed to the cloud document (`TopicSessionPolicySync`).
#include "features/topics/topic_controller.h"

#include "features/topics/topic_session_policy_sync.h"

#include "runtime/logger.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

using Json = nlohmann::ordered_json;

namespace {

// The parser takes a JSON value, so the column text is wrapped in one; a NULL column means that no
// choice was stamped yet.
std::optional<QDateTime> storedStamp(const SQLite::Column &column) {
    if (column.isNull()) return std::nullopt;
    return topic_forms::parseDateTime(Json(column.getString()));
}

QString utcText(const QDateTime &stamp) { return topic_forms::rowDate(stamp.toUTC()); }

// When `saved` has a local id, that id alone decides, even if the cloud ids agree. The cloud id is
// the fallback and must be present, so two topics that both lack one do not match.
bool matchesSaved(const Topic &candidate, const Topic &saved) {
    if (candidate.userId != saved.userId || candidate.isShared || candidate.orgId) return false;
    if (saved.id) return candidate.id == saved.id;
    return Topic::normalizedId(saved.firestoreId) && Topic::normalizedId(candidate.firestoreId) == Topic::normalizedId(saved.firestoreId);
}

}  // namespace

QDateTime TopicController::nextTopicSessionPolicyChangedAt(const std::optional<QDateTime> &previous) {
    return TopicSessionPolicySync::nextChangedAt(previous);
}

bool TopicController::canReplaceRemoteTopicSessionPolicy(const Json &cloudData, const QDateTime &localStamp) {
    return TopicSessionPolicySync::canReplaceRemote(cloudData, localStamp);
}

// Copies just the choice and its stamp onto the listed entry, so an older copy in `saved` cannot
// overwrite the entry's name or other fields. The result is the updated entry, or `saved` itself
// when the list has no match.
Topic TopicController::publishTopicSessionPolicy(const Topic &saved) {
    Topic result = saved;
    Topic::Changes choice;
    choice.useOtherSessions = saved.useOtherSessions;
    choice.useOtherSessionsChangedAt = saved.useOtherSessionsChangedAt;
    for (Topic &t : list_->entries()) {
        if (!matchesSaved(t, saved)) continue;
        t = t.copyWith(choice);
        result = t;
        break;
    }
    // The open topic is held apart from the entries, so it needs the same two fields; otherwise it
    // would keep showing the old choice.
    if (const std::optional<Topic> &selected = list_->selected(); selected && matchesSaved(*selected, saved))
        list_->setSelected(selected->copyWith(choice));
    // The entries were edited in place, so the change has to be announced here. This also happens
    // when nothing matched.
    list_->announceChange();
    return result;
}

QCoro::Task<std::optional<Topic>> TopicController::setUseOtherSessions(Topic topic, bool useOtherSessions) {
    QPointer self(this);
    const QString uid = this->uid();
    if (uid.isEmpty() || topic.userId != uid || topic.isShared || topic.orgId || !topic.id) co_return std::nullopt;
    auto opening = database();
    SQLite::Database *db = co_await std::move(opening);
    if (!self || !db || self->uid() != uid) co_return std::nullopt;
    QDateTime stamp;
    std::optional<QString> cloudId;
    try {
        // The stored stamp is read and the new one written in one transaction. Each exit before
        // commit(), by return or by exception, rolls it back when the object is destroyed.
        SQLite::Transaction transaction(*db);
        SQLite::Statement read(*db, "SELECT firestore_id, use_other_sessions_changed_at FROM topics WHERE id = ? AND user_id = ? "
                                    "AND (is_shared IS NULL OR is_shared = 0) LIMIT 1");
        read.bind(1, static_cast<int64_t>(*topic.id));
        read.bind(2, uid.toStdString());
        if (!read.executeStep()) co_return std::nullopt;
        cloudId = read.getColumn(0).isNull() ? std::nullopt : Topic::normalizedId(QString::fromStdString(read.getColumn(0).getString()));
        // With a stored stamp of 12:00:00.500 and a clock at 12:00:00.200, the new stamp is
        // 12:00:00.501, so the new choice is still the later one.
        stamp = TopicSessionPolicySync::nextChangedAt(storedStamp(read.getColumn(1)));
        // Ends the read before the same row is updated; both column values have been copied out by
        // now.
        read.reset();
        SQLite::Statement write(*db, "UPDATE topics SET use_other_sessions = ?, use_other_sessions_changed_at = ? WHERE id = ? "
                                     "AND user_id = ? AND (is_shared IS NULL OR is_shared = 0)");
        write.bind(1, useOtherSessions ? 1 : 0);
        write.bind(2, utcText(stamp).toStdString());
        write.bind(3, static_cast<int64_t>(*topic.id));
        write.bind(4, uid.toStdString());
        write.exec();
        transaction.commit();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not save Topic Session context choice"), e);
        co_return std::nullopt;
    }
    Topic saved = topic;
    // The row's cloud id replaces the caller's, which may be older. If the row has none, the
    // caller's id stays in the result but is not used for a push.
    if (cloudId) saved.firestoreId = cloudId;
    saved.useOtherSessions = useOtherSessions;
    saved.useOtherSessionsChangedAt = stamp;
    const Topic published = publishTopicSessionPolicy(saved);
    // A topic whose upload is not confirmed yet gets its choice from the upload.
    if (cloudId && policy_->canSync(saved.userId)) {
        // The row is committed and the list updated before this wait, so screens show the choice
        // without waiting for the cloud.
        auto pushing = policy_->push(published, *cloudId, stamp);
        co_await std::move(pushing);
        if (!self || self->uid() != uid) co_return std::nullopt;
    }
    co_return published;
}
