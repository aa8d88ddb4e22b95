/*
 * Uploads one earlier session with its chat messages and highlights from the local database to
 * Firestore. upload joins a running upload with the same key or starts uploadOne, which checks
 * eligibility, takes a grant, runs prepareAndWrite and restores the previous decision if that
 * fails. prepareAndWrite reads the row, has reconcileMessages plan the messages, commits them in
 * batches and then writes the session document and highlights in one transaction that repeats the
 * checks. The account or the sync switch can change during a wait, so canAccess is asked again
 * along the way.
 */
#include "features/history/earlier_sessions_upload_service.h"

#include "features/history/session_history_controller.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_record_mapping.h"
#include "core/models/highlight.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "features/history/session_upload_eligibility.h"
#include "runtime/logger.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Timestamp;
using firebase::Value;
using session_history_sql::toCloudValue;

constexpr int kMessageBatch = 400;
// The highlights share one transaction with the session document, so a full set makes 499 + 1 =
// 500 writes. A session with more is refused rather than uploaded in part.
constexpr int kMaxHighlights = 499;

// The switch as the upload permission store reads it: the creator's predicate.
class PredicateSwitch final : public SessionHistoryCloudSyncSwitch {
public:
    explicit PredicateSwitch(std::function<bool()> enabled) : enabled_(std::move(enabled)) { }
    bool isRegistered() const override { return true; }
    // An empty predicate counts as switched off; calling it would throw.
    bool isEnabled() const override { return enabled_ && enabled_(); }
    bool isConfirmingRememberedOrgPolicy() const override { return false; }
    QCoro::Task<void> loadCloudSyncPreference() override { co_return; }

private:
    std::function<bool()> enabled_;
};

// A missing or null column gives an empty string. A value that is not text gives its JSON form, so
// the number 12 becomes the text 12.
QString textOf(const Json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// Tries the RFC 3339 parser first and Qt's ISO formats after it. Blank or unreadable text gives no
// time instead of an error, and Qt takes a text without an offset as local time.
std::optional<Timestamp> parseDate(const QString &text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    if (auto exact = Timestamp::parseRfc3339(text)) return exact;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return Timestamp::fromDateTime(parsed);
}

QString messageText(const Map &data) { return data.value(u"text").toString(); }

// A message may hold its time as a Firestore timestamp or as text; both are accepted, and anything
// else counts as having no time.
std::optional<Timestamp> messageTime(const Map &data) {
    const Value t = data.value(u"timestamp");
    if (auto ts = t.toTimestamp()) return ts;
    if (t.isString()) return parseDate(t.toString());
    return std::nullopt;
}

// An absent time leaves the result as it is, so times from several sources can be folded in one
// after another.
void keepLatest(std::optional<Timestamp> &latest, const std::optional<Timestamp> &t) {
    if (t && (!latest || *t > *latest)) latest = t;
}

// The row key of a cloud message: its request (or system message) id and role, else its document id.
QString rowKeyOf(const QString &documentId, const Map &data) {
    const Map metadata = data.value(u"metadata").map();
    const bool system = metadata.value(u"isSystemMessage").toBool();
    const QString role = system ? QStringLiteral("system") : data.value(u"isUser").toBool() ? QStringLiteral("user") : QStringLiteral("assistant");
    const Value id = metadata.value(system ? u"messageId" : u"requestId");
    // The id may be stored as text or as an integer. A user message with requestId 42 gives
    // 42:user and its answer 42:assistant, so the two halves of an exchange keep separate keys.
    // The result has to equal a record's rowId for reconcileMessages to pair them.
    const QString idText = id.isString() ? id.toString() : id.isInteger() ? QString::number(id.toInteger()) : QString();
    if (!idText.isEmpty()) return idText + QLatin1Char(':') + role;
    return QStringLiteral("doc:") + documentId;
}

// The JSON array keeps the border between the texts: "a" with "bc" and "ab" with "c" give
// different keys, where plain joining would give the same one.
std::string exchangeKey(const QString &question, const QString &answer) {
    return Json::array({question.toStdString(), answer.toStdString()}).dump();
}

QCoro::Task<void> nothing() { co_return; }

}  // namespace

// Held through a shared_ptr by the service and by its running coroutines, so an upload that has
// started can finish after the service object is destroyed.
struct EarlierSessionsUploadService::State {
    Environment env;
    std::unique_ptr<SessionUploadEligibility> eligibility;

    // Holds while uid is still the signed-in account, cloud sync is on and the regional database
    // is ready for that account. A result obtained across a wait counts only if this is still true
    // afterwards.
    bool canAccess(const QString &uid) const {
        return !uid.isEmpty() && env.account->currentUid() == uid && env.neighbours->isCloudSyncEnabled() &&
               env.account->regionalDatabaseReadyFor(uid);
    }
    bool isLive(const QString &firestoreId) const { return env.neighbours->isLive(firestoreId); }
    // Asked for at each use instead of being kept across a wait, because the store may close its
    // database in the meantime. Throws when no handle is open.
    SQLite::Database &database() const {
        SQLite::Database *db = env.neighbours->database();
        if (!db) throw std::runtime_error("Session history database is not open");
        return *db;
    }
    firebase::Firestore &cloud() const {
        firebase::Firestore *db = env.neighbours->cloud();
        if (!db) throw std::runtime_error("No cloud database");
        return *db;
    }
    // The document must belong to uid, hold cloudSyncEnabled as a boolean false and not be marked
    // as manually synced for sharing. A missing cloudSyncEnabled, or one of another type, is
    // refused and not read as false.
    static bool isEligibleDocument(const Map &data, const QString &uid) {
        const Value *synced = data.find(u"cloudSyncEnabled");
        return data.value(u"userId").toString() == uid && synced && synced->type() == firebase::ValueType::Boolean && !synced->toBool() &&
               !data.value(u"manuallySyncedForShare").toBool();
    }
};

namespace {

using State = EarlierSessionsUploadService::State;

// The uploads in flight, process-wide, by uid + "|" + cloud id, with the serial of each.
std::map<QString, std::pair<quint64, SharedTask<void>>> &activeUploads() {
    // The map has no lock, so uploads have to be started and finished on one thread.
    static std::map<QString, std::pair<quint64, SharedTask<void>>> uploads;
    return uploads;
}

// Takes the upload's entry out of the map on success and on failure alike, then passes the failure
// on. Without this a later upload would join a finished one. The serial check keeps it from
// erasing an entry that another upload registered under the same key.
QCoro::Task<void> tracked(QCoro::Task<void> body, QString key, quint64 serial) {
    std::exception_ptr failure;
    try {
        co_await std::move(body);
    } catch (...) {
        failure = std::current_exception();
    }
    auto &uploads = activeUploads();
    if (const auto it = uploads.find(key); it != uploads.end() && it->second.first == serial) uploads.erase(it);
    if (failure) std::rethrow_exception(failure);
}

// Goes from the cheap local checks to the server reads and stops at the first refusal. An existing
// session document settles the answer alone; the stored decision and the deletion marker are
// looked at when there is none. A marker refuses the session, so a deleted one is not created
// again.
QCoro::Task<bool> eligible(std::shared_ptr<State> s, qint64 localId, QString firestoreId) {
    const QString uid = s->env.account->currentUid();
    if (uid.isEmpty() || !s->canAccess(uid) || firestoreId.trimmed().isEmpty() || s->isLive(firestoreId)) co_return false;
    {
        SQLite::Statement q(s->database(), "SELECT id, user_id FROM sessions WHERE firestore_id = ?");
        q.bind(1, firestoreId.toStdString());
        int rows = 0;
        bool matches = false;
        while (q.executeStep()) {
            ++rows;
            // With several rows this keeps the last row's result, which does no harm because the
            // rows != 1 test below refuses that case.
            matches = q.getColumn(0).getInt64() == localId && !q.getColumn(1).isNull() &&
                      QString::fromStdString(q.getColumn(1).getString()) == uid;
        }
        if (!s->canAccess(uid) || rows != 1 || !matches) co_return false;
    }
    firebase::Firestore &cloud = s->cloud();
    auto userRead = cloud.doc("users/" + uid).get(firebase::Source::Server);
    const firebase::DocumentSnapshot user = co_await std::move(userRead);
    // An answer from the cache is refused even though the server was asked for: old data could
    // hide that this session has since become the active one.
    if (!s->canAccess(uid) || user.metadata().fromCache) co_return false;
    if (user.data().value(u"activeSessionId").toString() == firestoreId) co_return false;
    auto sessionRead = s->cloud().doc("users/" + uid + "/sessions/" + firestoreId).get(firebase::Source::Server);
    const firebase::DocumentSnapshot session = co_await std::move(sessionRead);
    if (!s->canAccess(uid) || session.metadata().fromCache) co_return false;
    if (session.exists()) co_return State::isEligibleDocument(session.data(), uid);
    std::set<qint64> ids{localId};
    auto decisionsRead = s->eligibility->storedDecisions(std::move(ids), uid);
    const SessionUploadEligibility::StoredDecisions decisions = co_await std::move(decisionsRead);
    const auto it = decisions.byLocalId.find(localId);
    // With no cloud document, the row needs a stored decision of 0 that names this same cloud id.
    // A missing decision is a refusal, not a default.
    if (it == decisions.byLocalId.end() || it->second.decision != 0 || it->second.firestoreId != firestoreId) co_return false;
    if (!s->canAccess(uid)) co_return false;
    auto markerRead = s->cloud().doc("users/" + uid + "/sessionDeletions/" + firestoreId).get(firebase::Source::Server);
    const firebase::DocumentSnapshot marker = co_await std::move(markerRead);
    if (!s->canAccess(uid) || marker.metadata().fromCache) co_return false;
    co_return !marker.exists();
}

// What the transaction writes, prepared before it.
struct Prepared {
    QString uid;
    QString firestoreId;
    Json row;
    Map payload;
    // What grant returned. It is handed back to restore on failure, and the transaction lets a
    // missing document be created when it is 0.
    std::optional<int> previous;
    EarlierSessionsUploadService::MessagePlan plan;
    std::vector<std::pair<QString, Map>> highlights;
};

// Firestore requires a transaction's reads to come before its writes and may run the body again on
// contention. The three reads therefore stand first, and the body changes its own copy of the
// payload while Prepared stays const.
QCoro::Task<void> transactionBody(std::shared_ptr<State> s, std::shared_ptr<const Prepared> p, firebase::Transaction &tx) {
    firebase::Firestore &cloud = s->cloud();
    const QString userPath = "users/" + p->uid;
    const firebase::DocumentReference sessionRef = cloud.doc(userPath + "/sessions/" + p->firestoreId);
    auto userRead = tx.get(cloud.doc(userPath));
    const firebase::DocumentSnapshot user = co_await std::move(userRead);
    auto sessionRead = tx.get(sessionRef);
    const firebase::DocumentSnapshot session = co_await std::move(sessionRead);
    auto markerRead = tx.get(cloud.doc(userPath + "/sessionDeletions/" + p->firestoreId));
    const firebase::DocumentSnapshot marker = co_await std::move(markerRead);
    // An existing document must still be eligible, and a missing one may be created only if the
    // decision before the grant was 0. An empty previous does not equal 0, so it refuses as well.
    const bool documentOk = session.exists() ? State::isEligibleDocument(session.data(), p->uid) : p->previous == 0;
    if (!s->canAccess(p->uid) || s->isLive(p->firestoreId) || user.data().value(u"activeSessionId").toString() == p->firestoreId ||
        marker.exists() || !documentOk) {
        // Uploading the message batches takes time, in which the session can become active or be
        // deleted. Throwing here leaves the session document and the highlights unwritten.
        throw std::logic_error("Session was removed or changed");
    }
    // The cloud's count is outside input: one out of range counts as none rather than overflowing the sum.
    const Value storedCount = session.data().value(u"messageCount");
    constexpr qint64 kMaxStoredCount = qint64(1) << 40;
    const qint64 cloudCount = storedCount.isInteger() && storedCount.toInteger() >= 0 && storedCount.toInteger() <= kMaxStoredCount
                                  ? storedCount.toInteger()
                                  : qint64(0);
    // The planned existing count and the stored count describe the same messages, so the larger
    // one is used and not their sum. With 4 new, 6 found and a stored count of 10 the result is 4
    // + 10 = 14.
    const qint64 count = p->plan.newCount + std::max(p->plan.existingCount, cloudCount);
    Map payload = p->payload;
    payload.set(QStringLiteral("hasModernChat"), count > 0);
    payload.set(QStringLiteral("messageCount"), count);
    std::optional<Timestamp> latest = p->plan.latestNewTime;
    keepLatest(latest, p->plan.latestExistingTime);
    keepLatest(latest, session.data().value(u"lastMessageTime").toTimestamp());
    const bool hasLastTime = count > 0 && latest;
    // With no messages or no known time, the delete marker clears a time that an existing document
    // may still carry.
    payload.set(QStringLiteral("lastMessageTime"), hasLastTime ? Value(*latest) : firebase::FieldValue::deleteField());
    if (!session.exists()) {
        payload.remove(u"tempTranscript");
        // A delete marker has a meaning in an update but not in a plain set of a new document, so
        // the field is left out there.
        if (!hasLastTime) payload.remove(u"lastMessageTime");
        payload.set(QStringLiteral("firestoreId"), p->firestoreId);
        payload.set(QStringLiteral("createdAt"), payload.value(u"startTime"));
        const SessionRecord stored = session_record::recordOf(p->row);
        const QString topic = stored.topicFirestoreId.value_or(QString());
        // Null and empty count alike: a missing topic id sets no topicId, and a missing topicOrgId
        // means that the topic belongs to no organisation.
        if (!topic.isEmpty() && !topic.startsWith(QStringLiteral("local_")) && stored.topicOrgId.value_or(QString()).isEmpty()) {
            payload.set(QStringLiteral("topicId"), topic);
        }
        tx.set(sessionRef, payload);
    } else {
        // update changes the fields named in the payload and keeps the document's others, which
        // set would drop.
        tx.update(sessionRef, payload);
    }
    // Written in the same transaction, so highlights do not appear in the cloud when the session
    // write is refused. set replaces a document left by an earlier upload under the same id.
    for (const auto &[cloudId, document] : p->highlights) tx.set(cloud.doc(userPath + "/highlights/" + cloudId), document);
}

// Steps 3 to 13 of an upload, after the grant; any failure reaches the caller, who restores it.
QCoro::Task<std::shared_ptr<Prepared>> prepareAndWrite(std::shared_ptr<State> s, std::shared_ptr<Prepared> p, qint64 localId) {
    const QString uid = p->uid;
    const QString firestoreId = p->firestoreId;
    {
        // The row is read again because the eligibility check and the grant waited in between.
        // Exactly one row must carry the cloud id, still with the expected local id and user.
        SQLite::Statement q(s->database(), "SELECT * FROM sessions WHERE firestore_id = ?");
        q.bind(1, firestoreId.toStdString());
        int rows = 0;
        while (q.executeStep()) {
            ++rows;
            p->row = session_history_sql::rowToJson(q);
        }
        if (rows != 1 || session_record::localIdOf(p->row) != localId || session_record::recordOf(p->row).userId != uid || !s->canAccess(uid)) {
            throw std::logic_error("Session identity changed");
        }
    }
    p->payload = session_record::cloudDocumentOfRow(uid, p->row);

    auto copyLoad = s->env.neighbours->loadCopyHistory(p->row);
    ChatCopyHistory chat = co_await std::move(copyLoad);
    std::vector<PromotedChatMessage> records = s->env.neighbours->buildPromoted(chat.history, chat.rows, session_record::recordOf(p->row).date);
    if (!s->canAccess(uid)) throw std::logic_error("Account or Cloud Sync changed");

    const QString sessionPath = "users/" + uid + "/sessions/" + firestoreId;
    auto messagesRead = s->cloud().collection(sessionPath + "/messages").get(firebase::Source::Server);
    const firebase::QuerySnapshot messages = co_await std::move(messagesRead);
    // A cached list could lack messages that the cloud has, and the plan would then treat them as
    // new.
    if (!s->canAccess(uid) || messages.metadata().fromCache) throw std::logic_error("Session chat could not be verified");
    std::vector<EarlierSessionsUploadService::CloudMessage> cloudMessages;
    for (const firebase::DocumentSnapshot &doc : messages.docs()) cloudMessages.push_back({doc.id(), doc.data()});
    std::weak_ptr<State> weak = s;
    const Json row = p->row;
    // Deferred because reconcileMessages needs the complete history in some cases only. It
    // captures the row and uid by value and the state weakly, and throws if the state is gone by
    // then.
    std::function<QCoro::Task<std::vector<QuestionAnswerModel>>()> cloudHistory = [weak, row, uid]() {
        std::shared_ptr<State> state = weak.lock();
        if (!state) throw std::logic_error("Account or Cloud Sync changed");
        return state->env.neighbours->loadCompleteHistory(session_record::withModernChatOnly(row), uid);
    };
    auto reconcile = EarlierSessionsUploadService::reconcileMessages(std::move(records), std::move(chat.history), std::move(cloudMessages),
                                                                     std::move(cloudHistory));
    p->plan = co_await std::move(reconcile);

    {
        SQLite::Statement q(s->database(), "SELECT * FROM highlights WHERE session_id = ? AND user_id = ?");
        q.bind(1, static_cast<int64_t>(localId));
        q.bind(2, uid.toStdString());
        std::vector<Json> rows;
        while (q.executeStep()) rows.push_back(session_history_sql::rowToJson(q));
        // Checked before the loop, so a session with too many highlights is refused before any of
        // its rows is stamped.
        if (int(rows.size()) > kMaxHighlights || !s->canAccess(uid)) throw std::logic_error("Session upload is unavailable");
        // Highlight 7 of session abc gets the id earlier_abc_7. The id depends on nothing else, so
        // a repeated upload addresses the same document. A highlight that already has a cloud id
        // without this prefix is skipped below.
        const QString ownPrefix = "earlier_" + firestoreId + "_";
        for (Json &h : rows) {
            const qint64 id = h.value("id", qint64(0));
            const QString existing = textOf(h, "firestore_id").trimmed();
            if (!existing.isEmpty() && !existing.startsWith(ownPrefix)) continue;
            const QString cloudId = existing.isEmpty() ? ownPrefix + QString::number(id) : existing;
            if (existing.isEmpty()) {
                // The id is stored locally before the cloud write, and the WHERE clause keeps it
                // from replacing one set in the meantime; then no row changes and the upload
                // stops. A stamp kept from a failed upload is recognised by its prefix next time
                // and used again.
                SQLite::Statement stamp(s->database(),
                                        "UPDATE highlights SET firestore_id = ?, session_firestore_id = ? WHERE id = ? AND user_id = ? AND "
                                        "(firestore_id IS NULL OR firestore_id = ?)");
                stamp.bind(1, cloudId.toStdString());
                stamp.bind(2, firestoreId.toStdString());
                stamp.bind(3, static_cast<int64_t>(id));
                stamp.bind(4, uid.toStdString());
                stamp.bind(5, std::string());
                if (stamp.exec() != 1 || !s->canAccess(uid)) throw std::logic_error("Highlight identity changed");
                s->env.neighbours->stampHighlightInMemory(QString::number(id), cloudId, firestoreId);
            }
            // The JSON row was read before the stamp, so the ids are put in by hand; otherwise the
            // cloud document would be built without them.
            h["firestore_id"] = cloudId.toStdString();
            h["session_firestore_id"] = firestoreId.toStdString();
            p->highlights.emplace_back(cloudId, toCloudValue(Highlight::fromJson(h).toFirestore()).map());
        }
    }
    // The last check before the first cloud write. The session may have gone live while its chat
    // was loaded and compared.
    if (!s->canAccess(uid) || s->isLive(firestoreId)) throw std::logic_error("Account, Cloud Sync or live Session changed");

    const std::set<QString> presentIds(p->plan.presentIds.begin(), p->plan.presentIds.end());
    const std::set<int> covered(p->plan.coveredExchanges.begin(), p->plan.coveredExchanges.end());
    const std::set<QString> cloudIds(p->plan.cloudIds.begin(), p->plan.cloudIds.end());
    const auto &all = p->plan.records;
    // 900 records go out as 400, 400 and 100. Each batch commits alone, so batches already
    // committed stay in the cloud if a later one fails.
    for (std::size_t start = 0; start < all.size(); start += kMessageBatch) {
        if (!s->canAccess(uid)) throw std::logic_error("Account or Cloud Sync changed");
        firebase::Firestore &cloud = s->cloud();
        firebase::WriteBatch batch = cloud.batch();
        for (std::size_t i = start; i < std::min(all.size(), start + kMessageBatch); ++i) {
            const PromotedChatMessage &r = all[i];
            const firebase::DocumentReference ref = cloud.doc(sessionPath + "/messages/" + r.id);
            // A record of an uncovered exchange is written unless the cloud already has a text at
            // least as long. For a covered exchange nothing is written, and its residue documents
            // are deleted because the cloud holds that exchange in other messages too.
            if (!covered.count(r.exchangeIndex)) {
                if (!presentIds.count(r.id)) batch.set(ref, r.data);
            } else if (r.isResidue && cloudIds.count(r.id)) {
                batch.deleteDocument(ref);
            }
        }
        if (batch.size() > 0) {
            auto commit = batch.commit();
            co_await std::move(commit);
        }
    }

    std::shared_ptr<const Prepared> fixed = p;
    // Runs after the message batches, so the new count and last message time are not published
    // before the messages they describe. The lambda is no coroutine itself: it hands copies of its
    // captures to transactionBody, whose frame keeps them alive while it waits.
    std::function<QCoro::Task<void>(firebase::Transaction &)> body = [s, fixed](firebase::Transaction &tx) {
        return transactionBody(s, fixed, tx);
    };
    auto run = s->cloud().runTransaction(std::move(body));
    co_await std::move(run);
    co_return p;
}

// Best effort after a successful upload: the topic's statistics and the attachment push.
QCoro::Task<void> afterUpload(std::shared_ptr<State> s, QString uid, qint64 localId, QString firestoreId) {
    try {
        const std::optional<QString> topicUid = s->env.neighbours->topicStoreUid();
        // The topic store can belong to another user than the account after a switch, so both must
        // still match the uploader before statistics are touched.
        if (topicUid && *topicUid == uid && s->env.account->currentUid() == uid) {
            // Read into locals first: the statement must not stay open across the await, during
            // which the store may close its database.
            bool personal = false;
            bool isNumber = false;
            qint64 topicId = 0;
            QString topicCloudId;
            {
                SQLite::Statement q(s->database(), "SELECT topic_id, topic_firestore_id, topic_org_id FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
                q.bind(1, static_cast<int64_t>(localId));
                q.bind(2, uid.toStdString());
                if (q.executeStep() && q.getColumn(2).isNull()) {
                    personal = true;
                    topicId = q.getColumn(0).isNull() ? 0 : QString::fromStdString(q.getColumn(0).getString()).toLongLong(&isNumber);
                    topicCloudId = q.getColumn(1).isNull() ? QString() : QString::fromStdString(q.getColumn(1).getString());
                }
            }
            if (personal) {
                // A topic_id of "12" calls updateTopicStats(12). One that is null or not a number
                // falls back to the topic's cloud id, and with neither there is nothing to
                // refresh.
                QCoro::Task<void> refresh = isNumber                 ? s->env.neighbours->updateTopicStats(topicId)
                                            : !topicCloudId.isEmpty() ? s->env.neighbours->updateTopicStatsByFirestoreId(topicCloudId)
                                                                      : nothing();
                co_await std::move(refresh);
            }
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Topic overview invalidation failed after successful Session upload"), e);
    }
    {
        // Has its own try block, so a failed topic refresh does not keep the attachments from
        // being pushed.
        try {
            auto push = s->env.neighbours->pushPendingAttachments(uid);
            co_await std::move(push);
        } catch (const std::exception &e) {
            logger().w("Session file sync wake failed user_id=" + uid + " local_id=" + QString::number(localId) + " firestore_id=" + firestoreId, e);
        }
    }
}

QCoro::Task<void> uploadOne(std::shared_ptr<State> s, qint64 localId, QString firestoreId) {
    const QString uid = s->env.account->currentUid();
    bool ok = false;
    if (!uid.isEmpty()) {
        auto check = eligible(s, localId, firestoreId);
        ok = co_await std::move(check);
    }
    // Thrown before the grant is taken, so there is nothing to restore on this path.
    if (!ok) throw std::logic_error("Session is not eligible for upload");
    auto grant = s->eligibility->grant(localId, uid);
    const std::optional<int> previous = co_await std::move(grant);
    auto p = std::make_shared<Prepared>();
    p->uid = uid;
    p->firestoreId = firestoreId;
    p->previous = previous;
    // C++ does not allow co_await inside a catch block, so the failure is carried out of it and
    // the restore is awaited afterwards.
    std::exception_ptr failure;
    try {
        auto work = prepareAndWrite(s, p, localId);
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failed restore is logged and not thrown, so that the caller receives the error that
        // stopped the upload.
        try {
            auto restore = s->eligibility->restore(localId, previous, uid);
            co_await std::move(restore);
        } catch (const std::exception &e) {
            logger().w("Session upload grant restore failed user_id=" + uid + " local_id=" + QString::number(localId) +
                           " firestore_id=" + firestoreId,
                       e);
        }
        std::rethrow_exception(failure);
    }
    // Started without waiting for it: its failures are only logged.
    auto after = afterUpload(s, uid, localId, firestoreId);
    fireAndForget(std::move(after), QStringLiteral("Session upload follow-up failed"), FailureLogLevel::Warning);
}

}  // namespace

// Plans the message writes and writes nothing itself. Records are first paired with cloud
// documents by row key; then whole exchanges are compared by text with the history loaded from the
// cloud, and those found there are marked covered. New and existing messages are counted and timed
// separately, so that the transaction can combine them with what the session document says at that
// moment.
QCoro::Task<EarlierSessionsUploadService::MessagePlan> EarlierSessionsUploadService::reconcileMessages(
    std::vector<PromotedChatMessage> records, std::vector<QuestionAnswerModel> history, std::vector<CloudMessage> cloud,
    std::function<QCoro::Task<std::vector<QuestionAnswerModel>>()> cloudHistory) {
    // Both maps point into cloud, so that vector must not change while they are in use.
    std::map<QString, const CloudMessage *> byKey;
    std::map<QString, const CloudMessage *> byId;
    for (const CloudMessage &m : cloud) {
        byKey[rowKeyOf(m.id, m.data)] = &m;
        byId[m.id] = &m;
    }
    auto indexed = [&](const PromotedChatMessage &r) -> const CloudMessage * {
        // Residue records are not paired by row key; they are recognised by document id instead.
        if (r.isResidue || !r.rowId) return nullptr;
        const auto it = byKey.find(*r.rowId);
        return it == byKey.end() ? nullptr : it->second;
    };
    for (PromotedChatMessage &r : records) {
        // Takes over the id of the paired document, so a later write replaces that document and
        // does not add a second copy of the message.
        if (const CloudMessage *m = indexed(r)) r.id = m->id;
    }
    MessagePlan plan;
    std::set<QString> residueIds;
    std::set<int> residueExchanges;
    for (const PromotedChatMessage &r : records) {
        if (r.isResidue) {
            residueIds.insert(r.id);
            residueExchanges.insert(r.exchangeIndex);
        } else if (const CloudMessage *m = indexed(r); m && messageText(m->data).trimmed().size() >= messageText(r.data).trimmed().size()) {
            // The longer text wins and a tie keeps the cloud's. For a local text of 10 characters,
            // a cloud text of 10 or 12 is marked present, while one of 7 is not and can be
            // overwritten.
            plan.presentIds.push_back(r.id);
        }
    }
    for (const CloudMessage &m : cloud) plan.cloudIds.push_back(m.id);

    std::set<int> covered;
    // If the cloud has nothing but residue documents, there is no other version to compare with,
    // and loading the complete history is spared.
    const bool cloudHasOwn = std::any_of(cloud.begin(), cloud.end(), [&](const CloudMessage &m) { return !residueIds.count(m.id); });
    if (cloudHasOwn && !history.empty()) {
        auto load = cloudHistory();
        const std::vector<QuestionAnswerModel> complete = co_await std::move(load);
        // Counts are kept so that equal exchanges match one for one: if the same question and
        // answer occurs twice locally and once in the cloud, one of the two is covered and the
        // other is still uploaded.
        std::map<std::string, int> counts;
        for (const QuestionAnswerModel &qa : complete) ++counts[exchangeKey(qa.question.value_or(QString()), qa.answer)];
        auto take = [&](const std::string &key) {
            const auto it = counts.find(key);
            if (it == counts.end() || it->second <= 0) return false;
            --it->second;
            return true;
        };
        // Residue documents may be part of the loaded history, so their exchanges are used up
        // first. Otherwise a residue exchange could be covered by its own copy, which would then
        // be deleted although no other copy exists. The texts come from the cloud documents, and a
        // missing half counts as empty.
        for (const int exchange : residueExchanges) {
            const CloudMessage *user = nullptr;
            const CloudMessage *other = nullptr;
            for (const PromotedChatMessage &r : records) {
                if (!r.isResidue || r.exchangeIndex != exchange) continue;
                const auto it = byId.find(r.id);
                if (it == byId.end()) continue;
                (r.data.value(u"isUser").toBool() ? user : other) = it->second;
            }
            if (user || other) take(exchangeKey(user ? messageText(user->data) : QString(), other ? messageText(other->data) : QString()));
        }
        std::map<int, bool> groups;  // exchange → every record matches its cloud document
        for (const PromotedChatMessage &r : records) {
            if (r.isResidue || r.exchangeIndex < 0) continue;
            const CloudMessage *m = indexed(r);
            const bool same = m && messageText(m->data).trimmed() == messageText(r.data).trimmed();
            // emplace keeps the value of the first record and later ones are combined with it, so
            // a single record without an equal cloud text rules out its whole exchange.
            const auto [it, added] = groups.emplace(r.exchangeIndex, same);
            if (!added) it->second = it->second && same;
        }
        for (const auto &[exchange, same] : groups) {
            if (!same || exchange >= int(history.size())) continue;
            const QuestionAnswerModel &qa = history[std::size_t(exchange)];
            // Matching documents alone are not enough: the exchange must also be left in the
            // counts, and a hit uses one up.
            if (take(exchangeKey(qa.question.value_or(QString()), qa.answer))) covered.insert(exchange);
        }
        // Residue exchanges come last and get what the paired ones left over. A hit here means
        // that the cloud has the exchange outside the residue, so the residue copy can go.
        for (const int exchange : residueExchanges) {
            if (covered.count(exchange) || exchange < 0 || exchange >= int(history.size())) continue;
            const QuestionAnswerModel &qa = history[std::size_t(exchange)];
            if (take(exchangeKey(qa.question.value_or(QString()), qa.answer))) covered.insert(exchange);
        }
    }
    const std::set<QString> cloudIds(plan.cloudIds.begin(), plan.cloudIds.end());
    for (const CloudMessage &m : cloud) {
        // Residue is left out here because it is either counted as new below or deleted as
        // covered.
        if (residueIds.count(m.id)) continue;
        ++plan.existingCount;
        keepLatest(plan.latestExistingTime, messageTime(m.data));
    }
    for (const PromotedChatMessage &r : records) {
        if (covered.count(r.exchangeIndex)) continue;
        // Residue counts as new even if its document exists, since the loop above skipped it. If
        // the cloud holds A, B and residue R, and the uncovered records are R and a new N, then
        // existingCount is 2 and newCount is 2, which matches the four documents.
        if (r.isResidue || !cloudIds.count(r.id)) ++plan.newCount;
        keepLatest(plan.latestNewTime, messageTime(r.data));
    }
    plan.coveredExchanges.assign(covered.begin(), covered.end());
    // Moved at the very end because the loops above still read records.
    plan.records = std::move(records);
    co_return plan;
}

EarlierSessionsUploadService::EarlierSessionsUploadService(Environment environment) : state_(std::make_shared<State>()) {
    if (!environment.account || !environment.neighbours)
        throw std::invalid_argument("The earlier sessions upload needs its account and its neighbours");
    state_->env = std::move(environment);
    std::weak_ptr<State> weak = state_;
    // state_ owns this object, so its callbacks hold the state weakly; a strong pointer would form
    // a cycle and the state would not be freed. Once the state is gone they report no database and
    // sync switched off.
    state_->eligibility = std::make_unique<SessionUploadEligibility>(
        [weak]() -> SQLite::Database * {
            auto s = weak.lock();
            return s ? s->env.neighbours->database() : nullptr;
        },
        state_->env.account, std::make_shared<PredicateSwitch>([weak] {
            auto s = weak.lock();
            return s && s->env.neighbours->isCloudSyncEnabled();
        }));
}

EarlierSessionsUploadService::~EarlierSessionsUploadService() = default;

QCoro::Task<bool> EarlierSessionsUploadService::isEligible(qint64 localId, QString firestoreId) {
    // The local copy keeps the state alive through the wait, even if the service is destroyed
    // before the check ends.
    std::shared_ptr<State> s = state_;
    auto check = eligible(s, localId, std::move(firestoreId));
    co_return co_await std::move(check);
}

bool EarlierSessionsUploadService::isUploadRunning(const QString &uid, const QString &firestoreId) {
    // Has to build the key exactly as upload does: uid u1 and session abc give u1|abc.
    return activeUploads().count(uid + QLatin1Char('|') + firestoreId) > 0;
}

QCoro::Task<void> EarlierSessionsUploadService::upload(qint64 localId, QString firestoreId) {
    std::shared_ptr<State> s = state_;
    const QString uid = s->env.account->currentUid();
    const QString key = uid + QLatin1Char('|') + firestoreId;
    auto &uploads = activeUploads();
    SharedTask<void> shared;
    // A second call for the same user and cloud id waits for the running upload and starts no
    // other. Its own localId is not looked at, as the key does not contain it.
    if (const auto it = uploads.find(key); it != uploads.end()) {
        shared = it->second.second;
    } else {
        static quint64 serial = 0;
        const quint64 mine = ++serial;
        auto body = uploadOne(s, localId, firestoreId);
        shared = SharedTask<void>(tracked(std::move(body), key, mine));
        // An upload that ended before its first wait has already left the map.
        if (!shared.isReady()) uploads[key] = {mine, shared};
    }
    auto wait = shared.get();
    co_await std::move(wait);
}
