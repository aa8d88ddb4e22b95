/*
 * Wraps the team-topic cloud functions and one member's private overlay of a topic, with each call
 * written as a coroutine. Calls to the functions build a request map, await `call_`, and decode
 * the answer strictly, so a malformed answer throws instead of yielding half a result. Overlay
 * calls first turn their ids into a path with `privatePath`, then fetch that uid's database
 * through `guard`, and only then read or write. The coroutines take their parameters by value,
 * because the caller's objects may be gone when they resume. The two notice flags share one
 * settings document, so writes to it merge.
 */
#include "shared_topic_service.h"

#include "features/topics/ports.h"
#include "runtime/preferences_store.h"

#include <firebase/errors.h>
#include <firebase/firestore.h>

#include <algorithm>
#include <set>

using firebase::Array;
using firebase::Map;
using firebase::Value;

namespace {

// An empty list gives an empty array value, not null, so a request can tell "no entries" from a
// field that was left out.
Value texts(const QStringList &list) {
    Array out;
    for (const QString &s : list) out.push_back(Value(s));
    return Value(std::move(out));
}

// Ids are joined into document paths. A "/" inside one would add path segments and address another
// place in the tree, and an empty id would leave a segment with no name.
void requireId(const QString &id, const char *what) {
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        throw SharedTopicStateError(std::string("Invalid Shared Topic path: ") + what);
}

// The `nextCursor` of a page: null or absent ends the listing; anything else but text is a
// format error, and so is a cursor already handed out (a server that would loop the client).
std::optional<QString> nextCursorOf(const Map &page, std::set<QString> &seen, const char *record) {
    // Empty text still counts as a cursor here; only null or an absent field ends the listing.
    const Value *cursor = page.find(u"nextCursor");
    if (!cursor || cursor->isNull()) return std::nullopt;
    if (!cursor->isString()) throw SharedTopicFormatError(std::string(record) + ".nextCursor is not text");
    // `insert` reports false when the cursor was already in the set. For the answers "a", "b", "a"
    // the third call throws, so the loop in `list` cannot circle between the same pages.
    if (!seen.insert(cursor->toString()).second)
        throw SharedTopicFormatError(std::string(record) + ".nextCursor repeats an earlier cursor");
    return cursor->toString();
}

// The returned reference points into `m`, so the map must outlive its use. Callers hold the answer
// in a local for that reason; passing a temporary map would leave the reference dangling. A
// missing list is an error, while an empty one is accepted.
const Array &requiredList(const Map &m, const char *record, const char *field) {
    const Value *v = m.find(QString::fromLatin1(field));
    if (!v || !v->isArray()) throw SharedTopicFormatError(std::string(record) + "." + field + " is not a list");
    return v->array();
}

}  // namespace

SharedTopicService::SharedTopicService(CallFunction call, DatabaseFor databaseFor, NoticeUsesCloud noticeUsesCloud)
    : call_(std::move(call)), databaseFor_(std::move(databaseFor)), noticeUsesCloud_(std::move(noticeUsesCloud)) {
}

bool SharedTopicService::claimsUseCloudNotice(const Map &claims) { return claims.value(u"cloudSync") == Value(true); }

// Turns a database that is not ready, an empty uid or an unset lookup into one
// SharedTopicStateError. The overlay and notice methods go through here on each call and do not
// keep the reference in the service, so a change of account is seen by the next call.
firebase::Firestore &SharedTopicService::guard(const QString &uid) const {
    firebase::Firestore *db = uid.isEmpty() || !databaseFor_ ? nullptr : databaseFor_(uid);
    if (!db) throw SharedTopicStateError("Regional account storage is not ready");
    return *db;
}

// ---- cloud functions

QCoro::Task<std::vector<SharedTopic>> SharedTopicService::list(QString orgId) {
    // Topics gather here across pages and are returned only after the last one. If a later page
    // fails or holds one malformed topic, the exception drops what was already read, so a caller
    // never takes a partial list for the full one.
    std::vector<SharedTopic> topics;
    std::optional<QString> cursor;
    // Lives for the whole listing, not for one page, so that a cursor repeated several pages later
    // is still noticed.
    std::set<QString> seen;
    do {
        Map request{{QStringLiteral("orgId"), Value(orgId)}};
        // The first request carries no cursor; each later one sends the cursor from the page
        // before it.
        if (cursor) request.set(QStringLiteral("cursor"), Value(*cursor));
        QCoro::Task<Map> calling = call_(QStringLiteral("sharedTopicList"), std::move(request));
        const Map page = co_await std::move(calling);
        for (const Value &topic : requiredList(page, "sharedTopicList", "topics")) topics.push_back(SharedTopic::fromJson(topic));
        cursor = nextCursorOf(page, seen, "sharedTopicList");
    } while (cursor);
    co_return topics;
}

QCoro::Task<SharedTopic> SharedTopicService::create(QString orgId, QString name, QString contextText, QString access,
                                                    std::optional<QString> color, std::optional<QString> description,
                                                    std::optional<QString> icon, QStringList memberUids, bool useOtherSessions) {
    Map request{{QStringLiteral("orgId"), Value(orgId)},
                {QStringLiteral("name"), Value(name)},
                {QStringLiteral("contextText"), Value(contextText)},
                {QStringLiteral("access"), Value(access)}};
    // The member list goes out only for a restricted topic. With any other access value
    // `memberUids` is ignored, even when the caller filled it.
    if (access == QStringLiteral("restricted")) request.set(QStringLiteral("memberUids"), texts(memberUids));
    if (color) request.set(QStringLiteral("color"), Value(*color));
    if (icon) request.set(QStringLiteral("icon"), Value(*icon));
    if (description) request.set(QStringLiteral("description"), Value(*description));
    // Only the departure from the default is sent. Topics are read the same way, with an absent
    // `useOtherSessions` meaning yes.
    if (!useOtherSessions) request.set(QStringLiteral("useOtherSessions"), Value(false));
    QCoro::Task<Map> calling = call_(QStringLiteral("sharedTopicCreate"), std::move(request));
    const Map answer = co_await std::move(calling);
    // The answer map itself is the topic, not a wrapper around one, so it is decoded whole.
    co_return SharedTopic::fromJson(Value(answer));
}

QCoro::Task<SharedTopic> SharedTopicService::update(QString orgId, QString topicId, SharedTopicChanges changes) {
    Map request{{QStringLiteral("orgId"), Value(orgId)}, {QStringLiteral("topicId"), Value(topicId)}};
    // A field counts as given when its optional is set, even to empty text. Setting `description`
    // to "" therefore sends an empty description, while leaving it unset sends nothing about it.
    if (changes.name) request.set(QStringLiteral("name"), Value(*changes.name));
    if (changes.contextText) request.set(QStringLiteral("contextText"), Value(*changes.contextText));
    if (changes.color) request.set(QStringLiteral("color"), Value(*changes.color));
    if (changes.icon) request.set(QStringLiteral("icon"), Value(*changes.icon));
    if (changes.description) request.set(QStringLiteral("description"), Value(*changes.description));
    if (changes.useOtherSessions) request.set(QStringLiteral("useOtherSessions"), Value(*changes.useOtherSessions));
    QCoro::Task<Map> calling = call_(QStringLiteral("sharedTopicUpdate"), std::move(request));
    const Map answer = co_await std::move(calling);
    co_return SharedTopic::fromJson(Value(answer));
}

QCoro::Task<void> SharedTopicService::remove(QString orgId, QString topicId) {
    QCoro::Task<Map> calling = call_(QStringLiteral("sharedTopicDelete"),
                                     Map{{QStringLiteral("orgId"), Value(orgId)}, {QStringLiteral("topicId"), Value(topicId)}});
    // The answer's content is not used, but the await is still needed: it makes the caller wait
    // for the deletion and carries a refusal to it as an exception.
    co_await std::move(calling);
}

QCoro::Task<SharedTopicSessionPage> SharedTopicService::sessions(QString orgId, QString topicId, std::optional<QString> cursor) {
    Map request{{QStringLiteral("orgId"), Value(orgId)}, {QStringLiteral("topicId"), Value(topicId)}};
    if (cursor) request.set(QStringLiteral("cursor"), Value(*cursor));
    QCoro::Task<Map> calling = call_(QStringLiteral("sharedTopicListSessions"), std::move(request));
    const Map answer = co_await std::move(calling);
    SharedTopicSessionPage page;
    // One malformed row throws and fails the whole page.
    for (const Value &row : requiredList(answer, "sharedTopicListSessions", "sessions")) page.sessions.push_back(SharedTopicSession::fromJson(row));
    std::set<QString> seen;
    if (cursor) seen.insert(*cursor);  // a page that names itself as the next one would loop
    page.nextCursor = nextCursorOf(answer, seen, "sharedTopicListSessions");
    // A missing `updatedAt` and one that is not text both end up as an empty `parsed`, and so does
    // text that is not a date. All three fail the page, so `page.updatedAt` is set from a parsed
    // time whenever a page is returned.
    const Value updated = answer.value(u"updatedAt");
    auto parsed = updated.isString() ? shared_topic_json::parseIso(updated.toString()) : std::nullopt;
    if (!parsed) throw SharedTopicFormatError("sharedTopicListSessions.updatedAt is missing or not a date-time");
    page.updatedAt = *parsed;
    co_return page;
}

QCoro::Task<Map> SharedTopicService::session(QString orgId, QString topicId, QString ownerUid, QString sessionId) {
    QCoro::Task<Map> calling = call_(QStringLiteral("sharedTopicGetSession"), Map{{QStringLiteral("orgId"), Value(orgId)},
                                                                                   {QStringLiteral("topicId"), Value(topicId)},
                                                                                   {QStringLiteral("ownerUid"), Value(ownerUid)},
                                                                                   {QStringLiteral("sessionId"), Value(sessionId)}});
    co_return co_await std::move(calling);
}

QCoro::Task<SharedTopicContext> SharedTopicService::context(QString orgId, QString topicId, std::optional<QString> sessionId) {
    Map request{{QStringLiteral("orgId"), Value(orgId)}, {QStringLiteral("topicId"), Value(topicId)}};
    if (sessionId) request.set(QStringLiteral("sessionId"), Value(*sessionId));
    QCoro::Task<Map> calling = call_(QStringLiteral("sharedTopicGetContext"), std::move(request));
    const Map answer = co_await std::move(calling);
    // The two reads are decoded by different rules: the one for a single session also settles
    // `allowed`, which the read of the whole topic leaves unset. The choice must follow the same
    // `sessionId` that shaped the request.
    co_return sessionId ? SharedTopicContext::sessionReadFromJson(Value(answer)) : SharedTopicContext::fromJson(Value(answer));
}

QCoro::Task<SharedTopicPeople> SharedTopicService::getAccess(QString orgId, std::optional<QString> topicId) {
    Map request{{QStringLiteral("orgId"), Value(orgId)}};
    if (topicId) request.set(QStringLiteral("topicId"), Value(*topicId));
    QCoro::Task<Map> calling = call_(QStringLiteral("sharedTopicGetAccess"), std::move(request));
    const Map answer = co_await std::move(calling);
    co_return SharedTopicPeople::fromJson(Value(answer));
}

// Sends whichever optional fields are set and does not check them against `op`, so the caller must
// pair them as the header describes.
QCoro::Task<void> SharedTopicService::manageAccess(QString orgId, std::optional<QString> topicId, std::optional<QString> access,
                                                   QString op, std::optional<QString> uid, std::optional<QStringList> uids) {
    Map request{{QStringLiteral("orgId"), Value(orgId)}};
    if (topicId) request.set(QStringLiteral("topicId"), Value(*topicId));
    request.set(QStringLiteral("op"), Value(op));
    if (access) request.set(QStringLiteral("access"), Value(*access));
    if (uids) request.set(QStringLiteral("uids"), texts(*uids));
    if (uid) request.set(QStringLiteral("uid"), Value(*uid));
    QCoro::Task<Map> calling = call_(QStringLiteral("sharedTopicManageAccess"), std::move(request));
    co_await std::move(calling);
}

// ---- private overlay

QString SharedTopicService::privatePath(const QString &uid, const QString &orgId, const QString &topicId) {
    requireId(uid, "uid");
    requireId(orgId, "orgId");
    requireId(topicId, "topicId");
    // For the ids "u1", "o1" and "t1" this gives "users/u1/shared_topic_chats/o1__t1". The chat
    // items hang below that path, so changing its form would cut members off from the overlays
    // they already have.
    return QStringLiteral("users/") + uid + QStringLiteral("/shared_topic_chats/") + orgId + QStringLiteral("__") + topicId;
}

QCoro::Task<SharedTopicPrivateState> SharedTopicService::privateState(QString uid, QString orgId, QString topicId) {
    const QString path = privatePath(uid, orgId, topicId);
    firebase::Firestore &db = guard(uid);
    // Both reads ask the server and not the local cache, so without a connection this fails
    // instead of showing an outdated overlay.
    QCoro::Task<firebase::DocumentSnapshot> reading = db.doc(path).get(firebase::Source::Server);
    const firebase::DocumentSnapshot doc = co_await std::move(reading);
    QCoro::Task<firebase::QuerySnapshot> listing =
        db.collection(path + QStringLiteral("/chat_items")).orderBy(QStringLiteral("timestamp"), true).limit(kChatReadLimit).get(firebase::Source::Server);
    const firebase::QuerySnapshot items = co_await std::move(listing);
    SharedTopicPrivateState state;
    if (doc.exists()) {
        const Map &data = doc.data();
        // The overview's fields are read leniently, unlike the functions' answers: one that is
        // missing or of the wrong type just stays unset.
        if (auto time = data.value(u"overviewUpdatedAt").toTimestamp()) state.overviewUpdatedAt = time->toDateTime().toLocalTime();
        if (const Value keys = data.value(u"overviewSessionKeys"); keys.isArray()) {
            QStringList list;
            for (const Value &key : keys.array()) list.push_back(key.toString());
            state.overviewSessionKeys = list;
        }
        if (const Value overview = data.value(u"overview"); overview.isString()) state.overview = overview.toString();
    }
    // Read outside the `exists` check, since in Firestore a subcollection can hold documents while
    // its parent document does not exist.
    for (const firebase::DocumentSnapshot &item : items.docs()) state.messages.push_back(TopicChatItem::fromFirestore(item.id(), item.data()));
    co_return state;
}

QCoro::Task<void> SharedTopicService::saveOverview(QString uid, QString orgId, QString topicId, QString overview, QDateTime updatedAt,
                                                   std::optional<QStringList> sessionKeys) {
    const QString path = privatePath(uid, orgId, topicId);
    firebase::Firestore &db = guard(uid);
    Map fields{{QStringLiteral("overview"), Value(overview)},
               {QStringLiteral("overviewUpdatedAt"), Value(firebase::Timestamp::fromDateTime(updatedAt))}};
    if (sessionKeys) {
        QStringList keys = *sessionKeys;
        // `std::unique` drops only neighbouring duplicates, so the sort has to come first. The
        // keys "b", "a", "b" are stored as "a", "b", which also makes the stored list independent
        // of the order the caller used.
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        fields.set(QStringLiteral("overviewSessionKeys"), texts(keys));
    } else {
        // Since the write merges, just leaving the field out would keep the keys of the previous
        // overview beside the new text. The delete marker removes them.
        fields.set(QStringLiteral("overviewSessionKeys"), firebase::FieldValue::deleteField());
    }
    QCoro::Task<void> writing = db.doc(path).set(std::move(fields), firebase::SetOptions::mergeAll());
    co_await std::move(writing);
}

QCoro::Task<void> SharedTopicService::saveChat(QString uid, QString orgId, QString topicId, TopicChatItem item) {
    const QString path = privatePath(uid, orgId, topicId);
    requireId(item.id, "chat item id");
    firebase::Firestore &db = guard(uid);
    // One batch writes both documents or neither. The merge on the parent touches only `updatedAt`
    // and keeps a saved overview, while the item is set without merging, so saving the same id
    // again replaces it entirely.
    firebase::WriteBatch batch = db.batch();
    batch.set(db.doc(path), Map{{QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp()}}, firebase::SetOptions::mergeAll());
    batch.set(db.doc(path + QStringLiteral("/chat_items/") + item.id),
              Map{{QStringLiteral("sender"), Value(chatItemSenderText(item.sender))},
                  {QStringLiteral("message"), Value(item.message)},
                  {QStringLiteral("timestamp"), Value(firebase::Timestamp::fromDateTime(item.timestamp))},
                  {QStringLiteral("is_sent"), Value(true)},
                  {QStringLiteral("is_loading"), Value(item.isLoading)}});
    QCoro::Task<void> committing = batch.commit();
    co_await std::move(committing);
}

QCoro::Task<void> SharedTopicService::deletePrivateState(QString uid, QString orgId, QString topicId) {
    const QString path = privatePath(uid, orgId, topicId);
    firebase::Firestore &db = guard(uid);
    // Deleting a Firestore document does not delete its subcollections, so the items go first.
    // With 900 items the rounds delete 400, 400 and 100, and a fourth, empty read ends the loop.
    // If a round fails, the document is still there and a repeated call carries on with the items
    // that remain.
    for (;;) {
        QCoro::Task<firebase::QuerySnapshot> listing =
            db.collection(path + QStringLiteral("/chat_items")).limit(kDeleteBatch).get(firebase::Source::Server);
        const firebase::QuerySnapshot items = co_await std::move(listing);
        if (items.empty()) break;
        firebase::WriteBatch batch = db.batch();
        for (const firebase::DocumentSnapshot &item : items.docs()) batch.deleteDocument(item.reference());
        QCoro::Task<void> committing = batch.commit();
        co_await std::move(committing);
    }
    QCoro::Task<void> deleting = db.doc(path).deleteDocument();
    co_await std::move(deleting);
}

// ---- notice flags

QCoro::Task<bool> SharedTopicService::sharingNoticeSeen(QString uid) {
    firebase::Firestore &db = guard(uid);
    QCoro::Task<firebase::DocumentSnapshot> reading = db.doc(QStringLiteral("users/") + uid + QStringLiteral("/settings/team_topics")).get();
    const firebase::DocumentSnapshot doc = co_await std::move(reading);
    // Anything but a stored true counts as not seen.
    co_return doc.data().value(u"sharingNoticeSeen") == Value(true);
}

QCoro::Task<void> SharedTopicService::markSharingNoticeSeen(QString uid) {
    firebase::Firestore &db = guard(uid);
    // Merging keeps `buildNoticeVersion`, which lives in the same document.
    QCoro::Task<void> writing = db.doc(QStringLiteral("users/") + uid + QStringLiteral("/settings/team_topics"))
                                    .set(Map{{QStringLiteral("sharingNoticeSeen"), Value(true)}}, firebase::SetOptions::mergeAll());
    co_await std::move(writing);
}

QCoro::Task<bool> SharedTopicService::buildNoticeSeen(QString uid) {
    QCoro::Task<bool> asking = noticeUsesCloud_(uid);
    if (co_await std::move(asking)) {
        // The database is looked up after the await, not before it, because the account may have
        // changed while the question was pending.
        firebase::Firestore &db = guard(uid);
        QCoro::Task<firebase::DocumentSnapshot> reading =
            db.doc(QStringLiteral("users/") + uid + QStringLiteral("/settings/team_topics")).get(firebase::Source::Server);
        const firebase::DocumentSnapshot doc = co_await std::move(reading);
        // The stored version must equal the current one, so a flag saved for version 1 counts as
        // unseen now that the constant is 2. Raising the constant shows the notice again.
        co_return Value::queryEquals(doc.data().value(u"buildNoticeVersion"), Value(kBuildNoticeVersion));
    }
    co_return PreferencesStore::instance().getBool(localBuildNoticeKeyFor(uid)).value_or(false);
}

QCoro::Task<void> SharedTopicService::markBuildNoticeSeen(QString uid) {
    QCoro::Task<bool> asking = noticeUsesCloud_(uid);
    if (co_await std::move(asking)) {
        firebase::Firestore &db = guard(uid);
        QCoro::Task<void> writing = db.doc(QStringLiteral("users/") + uid + QStringLiteral("/settings/team_topics"))
                                        .set(Map{{QStringLiteral("buildNoticeVersion"), Value(kBuildNoticeVersion)}}, firebase::SetOptions::mergeAll());
        co_await std::move(writing);
        co_return;
    }
    // Reached only for accounts whose flag is kept locally. It must use the same key as
    // `buildNoticeSeen`, or the notice would keep coming back.
    PreferencesStore::instance().setBool(localBuildNoticeKeyFor(uid), true);
}

QString SharedTopicService::localBuildNoticeKeyFor(const QString &uid) {
    // For the uid "abc" the key is "team_topic_build_notice_v2_seen_abc". The version is part of
    // the key, so a new version starts out unseen here too, and the uid keeps accounts on one
    // device apart. The uid is filled in last, so a percent sign in it is not taken for a
    // placeholder.
    return QStringLiteral("team_topic_build_notice_v%1_seen_%2").arg(kBuildNoticeVersion).arg(uid);
}

QString topics::teamTopicBuildNoticeKeyFor(const QString &uid) { return SharedTopicService::localBuildNoticeKeyFor(uid); }

// Judges by the function's error code alone. Other exception types, and other codes such as
// "internal", give false, so a passing failure is not mistaken for a lost topic.
bool SharedTopicService::isUnavailable(const std::exception &error) {
    const auto *functions = dynamic_cast<const firebase::FirebaseFunctionsException *>(&error);
    if (!functions) return false;
    static const QStringList kCodes{QStringLiteral("not-found"), QStringLiteral("permission-denied"),
                                    QStringLiteral("failed-precondition"), QStringLiteral("unauthenticated")};
    return kCodes.contains(functions->code());
}
