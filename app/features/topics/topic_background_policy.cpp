/*
 * Picks the sessions whose content may go into a request and reads those in full. uploadableKeys()
 * fetches the stored decisions in one read and reduces them to a set of keys; uploadableSessions()
 * filters its own list by that set, cuts it to the limit and loads the rest one by one. Both make
 * their keys with backgroundSourceKey(), so the two sides match only while they share that form.
 */
#include "features/topics/topic_background_policy.h"

#include "features/history/ports.h"
#include "runtime/logger.h"

namespace topic_background_policy {

QString backgroundSourceKey(const SessionMap &session) {
    const session_record::SourceIdentity identity = session_record::sourceIdentityOf(session);
    if (identity.cloudId) return *identity.cloudId;
    if (!identity.idAsHeld) return QStringLiteral("local:null");
    // Text is taken as it is because dump() would put quotes around it; the text "7" and the
    // number 7 both give "local:7".
    if (identity.idAsHeld->is_string()) return QStringLiteral("local:") + QString::fromStdString(identity.idAsHeld->get<std::string>());
    return QStringLiteral("local:") + QString::fromStdString(identity.idAsHeld->dump());
}

QCoro::Task<QSet<QString>> uploadableKeys(std::vector<SessionMap> sessions, QString userId, Services services) {
    QSet<QString> keys;
    if (userId.isEmpty() || sessions.empty()) co_return keys;
    try {
        std::set<qint64> localIds;
        std::set<QString> cloudIds;
        for (const SessionMap &s : sessions) {
            const session_record::SourceIdentity identity = session_record::sourceIdentityOf(s);
            if (identity.looseLocalId) localIds.insert(*identity.looseLocalId);
            if (identity.cloudId) cloudIds.insert(*identity.cloudId);
        }
        // Thrown inside the try, so a missing reader ends like a failed read: logged, with an
        // empty result.
        if (!services.storedDecisions) throw std::runtime_error("no upload decisions");
        QCoro::Task<StoredDecisions> reading = services.storedDecisions(std::move(localIds), std::move(cloudIds), userId);
        const StoredDecisions stored = co_await std::move(reading);
        for (const SessionMap &s : sessions) {
            const session_record::SourceIdentity identity = session_record::sourceIdentityOf(s);
            const std::optional<qint64> &localId = identity.looseLocalId;
            const std::optional<QString> &cloudId = identity.cloudId;
            const StoredDecision *entry = nullptr;
            if (localId)
                if (const auto it = stored.byLocalId.find(*localId); it != stored.byLocalId.end()) entry = &it->second;
            if (!entry && cloudId)
                if (const auto it = stored.byCloudId.find(*cloudId); it != stored.byCloudId.end()) entry = &it->second;
            // A session without a stored row passes only on the strength of its cloud id; one
            // known by a local id alone is left out.
            if (!entry && !cloudId) continue;
            // An undecided row holds no value, which is unequal to 1, so it is refused just like
            // 0.
            if (entry && entry->decision != 1) continue;
            // The row's cloud id comes first: a session found by its local id may not carry one
            // itself, yet its upload may be running.
            const std::optional<QString> checked = entry && entry->firestoreId ? entry->firestoreId : cloudId;
            if (checked && services.uploadRunning && services.uploadRunning(userId, *checked)) continue;
            if (localId || cloudId) keys.insert(backgroundSourceKey(s));
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Topic background source decisions unavailable"), e);
        // A failure part way through must not leave a partial set behind.
        keys.clear();
    }
    co_return keys;
}

QCoro::Task<std::vector<SessionMap>> uploadableSessions(std::vector<SessionMap> sessions, QString userId, Services services,
                                                        FullSessionReader fullSession, std::function<QString()> currentUid, int limit) {
    std::vector<SessionMap> loaded;
    if (userId.isEmpty() || !fullSession) co_return loaded;
    // Without a currentUid function the user counts as unchanged.
    const auto sameUser = [&] { return !currentUid || currentUid() == userId; };
    // The sessions are copied here because the loop below still needs them and moves the chosen
    // ones out.
    QCoro::Task<QSet<QString>> keying = uploadableKeys(sessions, userId, std::move(services));
    const QSet<QString> keys = co_await std::move(keying);
    if (!sameUser()) co_return std::vector<SessionMap>{};
    std::vector<SessionMap> chosen;
    for (SessionMap &s : sessions) {
        // The limit counts chosen sessions, not loaded ones: with a limit of 3 and one failed
        // read, two come back.
        if (int(chosen.size()) >= limit) break;
        if (keys.contains(backgroundSourceKey(s))) chosen.push_back(std::move(s));
    }
    for (const SessionMap &s : chosen) {
        const session_record::SourceIdentity identity = session_record::sourceIdentityOf(s);
        const std::optional<qint64> localId = identity.localId;
        std::optional<QString> cloudId = identity.cloudId;
        if (cloudId) cloudId = cloudId->trimmed();
        // A cloud id of blanks only counts as none, so the reader gets either a usable id or no
        // id.
        if (cloudId && cloudId->isEmpty()) cloudId.reset();
        if (!localId && !cloudId) continue;
        std::optional<SessionMap> full;
        try {
            QCoro::Task<std::optional<SessionMap>> reading = fullSession(localId, cloudId);
            full = co_await std::move(reading);
        } catch (const std::exception &e) {
            // A session that cannot be read now is left out; the others still serve.
            logger().w(QStringLiteral("TopicContextLoader: Earlier session unavailable"), e);
        }
        // Asked after each read, failed ones included; after a change of user even the sessions
        // already loaded are dropped.
        if (!sameUser()) co_return std::vector<SessionMap>{};
        if (full && full->is_object()) loaded.push_back(std::move(*full));
    }
    co_return loaded;
}

}  // namespace topic_background_policy
