// The cloud fake: the development cloud's team topic functions ("sharedTopic…"), answered from
// the organisation's state under orgs/{orgId}/shared_topics/{topicId} of "(default)" and the
// members' own session documents filed under a team topic (topicId and topicOrgId).
#include "fake_cloud.h"

#include <QUuid>

#include "fake_cloud_internal.h"

#include <algorithm>

namespace firebase::fake {

using namespace detail;

namespace {

// Takes the status as a plain literal so that each handler can refuse in one return statement.
// Nothing is thrown, so a refusal only stops a handler that returns it.
CallableReply failure(const char *status, const QString &message) { return CallableReply::error(QString::fromLatin1(status), message); }

// Accepts an id only if it can stand as one segment of a document path. An id such as "a/b" would
// otherwise address a deeper path once joined to a prefix. The length is counted in QString's
// UTF-16 units, not in bytes.
bool plainId(const Value &v) {
    return v.isString() && !v.toString().isEmpty() && !v.toString().contains(QLatin1Char('/')) && v.toString().size() <= 1500;
}

// Gives an empty string, not null, for a value that is no timestamp. Callers whose reply must
// carry null or leave the key out test toTimestamp() first, as answerOf does for
// useOtherSessionsChangedAt.
QString iso(const Value &v) {
    auto t = v.toTimestamp();
    return t ? t->toRfc3339() : QString();
}

// Drops elements that are not strings without refusing the request, so [“a”, 3, “b”] becomes a and
// b. Order and duplicates are kept; a caller that needs unique uids has to see to that itself.
QStringList textList(const Value &v) {
    QStringList out;
    for (const Value &e : v.array())
        if (e.isString()) out.push_back(e.toString());
    return out;
}

// The counterpart of textList, used when a member list goes back into a topic's fields. An empty
// list is stored as an empty array, so memberUids is still present on a topic open to everyone.
Value textArray(const QStringList &list) {
    Array out;
    for (const QString &s : list) out.push_back(Value(s));
    return Value(std::move(out));
}

// Also the step between cursors: a cursor is the decimal offset of the next page's first row. With
// 120 visible topics the pages start at 0, "50" and "100", and the last one answers a null cursor.
constexpr int kTopicPage = 50;
// Plays the same part for sharedTopicListSessions, whose cursors therefore go "100", "200" and so
// on.
constexpr int kSessionPage = 100;
// Compared with QString::size(), so it counts UTF-16 units; exactly 2000 still passes. Both create
// and update apply it.
constexpr qsizetype kDescriptionLimit = 2000;
// Applies to the finished member list, the caller included, and not to the number of uids in one
// request. Exactly 500 is still allowed.
constexpr qsizetype kPeopleLimit = 500;

}  // namespace

// Builds the shared helpers first, then registers every handler once per region. The handlers run
// after this function has returned, so they capture the helper lambdas by value; capturing one by
// reference would leave it dangling. No handler keeps state of its own: each call reads the
// accounts and documents afresh through scopeOf, membersOf and filedSessions, so a change made by
// one call is seen by the next, in either region.
void FakeCloud::installSharedTopicFunctions() {
    const QString kDefault = QStringLiteral("(default)");
    auto topicsPrefix = [](const QString &orgId) { return QStringLiteral("orgs/") + orgId + QStringLiteral("/shared_topics/"); };
    // Members of an organisation: the accounts whose `orgId` claim names it, by uid.
    auto membersOf = [this](const QString &orgId) {
        // The pointers lead into users_ and hold only while those accounts stay in it. Use them
        // within the call that asked for them and keep uids instead for anything longer lived.
        std::vector<const User *> members;
        for (const auto &[uid, user] : users_)
            if (user.claims.value(u"orgId").toString() == orgId) members.push_back(&user);
        return members;
    };
    // Falls back from display name to email, and to the bare uid when the account no longer
    // exists. A member list can still name such an account, so the lookup must not assume a hit.
    auto labelOf = [this](const QString &uid) {
        auto it = users_.find(uid);
        if (it == users_.end()) return uid;
        return it->second.displayName.isEmpty() ? it->second.email : it->second.displayName;
    };
    // Reads the role from the caller's own claims, while membersOf reads the claims on the account
    // records. The organisation is not checked here; scopeOf has already matched it before any
    // handler asks.
    auto isModerator = [](const Caller &caller) {
        const QString role = caller.claims.value(u"role").toString();
        return role == QLatin1String("owner") || role == QLatin1String("admin");
    };
    // A restricted topic is seen by its people and by the organisation's owners and admins; its
    // creator has no place of their own once they left it.
    auto canSee = [isModerator](const Map &topic, const Caller &caller) {
        // Only the exact text "restricted" closes a topic. One whose access is missing or holds
        // anything else is visible to the whole organisation, and its memberUids are then ignored.
        return topic.value(u"access").toString() != QLatin1String("restricted") ||
               textList(topic.value(u"memberUids")).contains(caller.uid) || isModerator(caller);
    };
    // The one place that turns a stored topic into its reply form, shared by list, create and
    // update so that they agree. It gives out the number of members but not their uids; those come
    // from sharedTopicGetAccess.
    auto answerOf = [](const QString &topicId, const Map &topic) {
        Map out{{QStringLiteral("topicId"), Value(topicId)},
                {QStringLiteral("name"), topic.value(u"name")},
                {QStringLiteral("createdByUid"), topic.value(u"createdByUid")},
                {QStringLiteral("status"), topic.value(u"status")}};
        // These keys are left out of the reply when they hold no string, whereas the keys set
        // outside this loop are present on every topic.
        for (const char *key : {"color", "icon", "description"})
            if (const Value v = topic.value(QString::fromLatin1(key)); v.isString()) out.set(QString::fromLatin1(key), v);
        out.set(QStringLiteral("access"), topic.value(u"access"));
        // The count is of the stored list, not of the people who can see the topic. A topic
        // created for everyone has an empty list and so reports 0.
        const QStringList members = textList(topic.value(u"memberUids"));
        out.set(QStringLiteral("memberCount"), Value(qint64(members.size())));
        out.set(QStringLiteral("useOtherSessions"), topic.value(u"useOtherSessions"));
        // Null until the setting is first changed, because create stores a null here. The explicit
        // test is needed since iso() alone would answer an empty string.
        const Value changed = topic.value(u"useOtherSessionsChangedAt");
        out.set(QStringLiteral("useOtherSessionsChangedAt"), changed.toTimestamp() ? Value(iso(changed)) : Value());
        out.set(QStringLiteral("contextText"), topic.value(u"contextText"));
        out.set(QStringLiteral("createdAt"), Value(iso(topic.value(u"createdAt"))));
        out.set(QStringLiteral("updatedAt"), Value(iso(topic.value(u"updatedAt"))));
        return out;
    };
    // The caller's organisation and the topic it names, or the refusal to answer with.
    struct Scope {
        // When refusal is set, topic is empty and the handler must return the refusal. When it is
        // not set, orgId is valid, and topic is filled if the handler asked for one or the request
        // named one. Handlers that pass needTopic as true rely on this to dereference topic
        // without a further check.
        QString orgId;
        QString topicId;
        std::optional<Map> topic;
        std::optional<CallableReply> refusal;
    };
    // The gate each handler passes first. The order matters: the caller must exist before its
    // organisation is compared, and orgId and topicId must both be plain ids before they are
    // joined into a path.
    auto scopeOf = [this, kDefault, topicsPrefix, canSee](const CallableRequest &r, bool needTopic) {
        Scope scope;
        if (!r.caller) {
            scope.refusal = failure("UNAUTHENTICATED", QStringLiteral("Sign in first."));
            return scope;
        }
        const Map &data = r.data.map();
        if (!plainId(data.value(u"orgId"))) {
            scope.refusal = failure("INVALID_ARGUMENT", QStringLiteral("orgId is required."));
            return scope;
        }
        scope.orgId = data.value(u"orgId").toString();
        // The organisation comes from the request but must equal the caller's own, so every path
        // built later from scope.orgId stays within the caller's organisation.
        if (r.caller->orgId() != scope.orgId) {
            scope.refusal = failure("PERMISSION_DENIED", QStringLiteral("Not a member of this organization."));
            return scope;
        }
        // Without needTopic a topicId is optional but not ignored: if the key is present it must
        // be valid, and the topic must exist and be visible. sharedTopicGetAccess uses this to
        // work both with and without a topic.
        if (!needTopic && !data.contains(u"topicId")) return scope;
        if (!plainId(data.value(u"topicId"))) {
            scope.refusal = failure("INVALID_ARGUMENT", QStringLiteral("topicId is required."));
            return scope;
        }
        scope.topicId = data.value(u"topicId").toString();
        scope.topic = document(kDefault, topicsPrefix(scope.orgId) + scope.topicId);
        // A missing topic and one hidden from the caller get the same answer, so the reply does
        // not reveal that a restricted topic exists. The reset keeps the rule that a refused scope
        // carries no topic.
        if (!scope.topic || !canSee(*scope.topic, *r.caller)) {
            scope.topic.reset();
            scope.refusal = failure("NOT_FOUND", QStringLiteral("Shared Topic not found."));
        }
        return scope;
    };
    // The members' sessions filed under the topic, newest first.
    auto filedSessions = [this, membersOf](const QString &orgId, const QString &topicId) {
        // Sessions are found from the members, not from the topic, which holds no list of them.
        // Once an account loses its orgId claim, its sessions drop out of the result although
        // their documents still name the topic.
        std::vector<std::pair<QString, std::pair<QString, Map>>> rows;  // owner → (session id, fields)
        for (const User *member : membersOf(orgId)) {
            const QString prefix = QStringLiteral("users/") + member->uid + QStringLiteral("/sessions/");
            // Looks through every database, unlike the topics themselves, which are read from
            // "(default)" alone.
            for (const auto &[database, docs] : databases_)
                for (const auto &[path, doc] : docs) {
                    // Keeps session documents and skips what is nested below them. For member u1,
                    // "users/u1/sessions/s1" leaves "s1" and is kept, while
                    // "users/u1/sessions/s1/parts/p" leaves a text with a slash and is passed
                    // over.
                    if (!path.startsWith(prefix) || path.mid(prefix.size()).contains(QLatin1Char('/'))) continue;
                    // Both fields must match, so a session that carries the same topicId for
                    // another organisation is not picked up.
                    if (doc.fields.value(u"topicId").toString() != topicId || doc.fields.value(u"topicOrgId").toString() != orgId) continue;
                    rows.push_back({member->uid, {path.mid(prefix.size()), doc.fields}});
                }
        }
        // The sort is stable so that sessions with equal start times keep their scan order, which
        // the offset cursors of sharedTopicListSessions lean on between calls.
        std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
            return Value::compare(a.second.second.value(u"startTime"), b.second.second.value(u"startTime")) > 0;
        });
        return rows;
    };

    // The same handlers are registered twice, with the suffix only in the European names:
    // sharedTopicList in us-central1 and sharedTopicListEU in europe-west3. Both work on the same
    // state.
    for (const auto &[region, suffix] : {std::pair{QStringLiteral("us-central1"), QString()},
                                         std::pair{QStringLiteral("europe-west3"), QStringLiteral("EU")}}) {
        setCallable(region, QStringLiteral("sharedTopicList") + suffix, [this, scopeOf, topicsPrefix, canSee, answerOf](const CallableRequest &r) {
            Scope scope = scopeOf(r, false);
            if (scope.refusal) return *scope.refusal;
            const Value cursor = r.data.map().value(u"cursor");
            qsizetype start = 0;
            // A null cursor means the first page. Otherwise it must be a string holding a whole
            // number of zero or more, so "50" is accepted, while the number 50, "-1" and "abc" are
            // refused.
            if (!cursor.isNull()) {
                bool ok = false;
                start = cursor.toString().toLongLong(&ok);
                if (!cursor.isString() || !ok || start < 0) return failure("INVALID_ARGUMENT", QStringLiteral("Invalid cursor."));
            }
            // Visibility is applied before paging, so offsets count only the topics this caller
            // can see. Filtering after the cut would give short pages and show that hidden topics
            // exist.
            Array visible;
            for (const QString &path : documentPaths(QStringLiteral("(default)"), topicsPrefix(scope.orgId))) {
                const QString id = path.mid(topicsPrefix(scope.orgId).size());
                // Skips documents nested below a topic, whose remaining path still holds a slash.
                if (id.contains(QLatin1Char('/'))) continue;
                const Map topic = document(QStringLiteral("(default)"), path).value_or(Map());
                if (canSee(topic, *r.caller)) visible.push_back(Value(answerOf(id, topic)));
            }
            // Both ends are clamped to the list, so a cursor past the end gives an empty page
            // instead of an invalid iterator. With 60 visible topics and a start of 50 the page
            // holds 10, and the next offset, 100, is not below 60, so nextCursor is null.
            Array page(visible.begin() + std::min<qsizetype>(start, qsizetype(visible.size())),
                       visible.begin() + std::min<qsizetype>(start + kTopicPage, qsizetype(visible.size())));
            const qsizetype next = start + kTopicPage;
            return CallableReply::ok(Value(Map{{QStringLiteral("topics"), Value(std::move(page))},
                                               {QStringLiteral("nextCursor"), next < qsizetype(visible.size()) ? Value(QString::number(next)) : Value()}}));
        });
        setCallable(region, QStringLiteral("sharedTopicCreate") + suffix, [this, scopeOf, topicsPrefix, membersOf, answerOf](const CallableRequest &r) {
            Scope scope = scopeOf(r, false);
            if (scope.refusal) return *scope.refusal;
            const Map &data = r.data.map();
            // Trimmed before the test, so a name of blanks alone is refused and the stored name
            // has no outer spaces.
            const QString name = data.value(u"name").toString().trimmed();
            if (name.isEmpty()) return failure("INVALID_ARGUMENT", QStringLiteral("name is required."));
            if (data.value(u"description").toString().size() > kDescriptionLimit)
                return failure("INVALID_ARGUMENT", QStringLiteral("description is too long."));
            const QString access = data.value(u"access").toString();
            if (access != QLatin1String("everyone") && access != QLatin1String("restricted"))
                return failure("INVALID_ARGUMENT", QStringLiteral("access must be everyone or restricted."));
            // Stays empty for a topic open to everyone; any memberUids sent with such a request
            // are neither checked nor stored.
            QStringList memberUids;
            if (access == QLatin1String("restricted")) {
                QStringList known;
                for (const User *member : membersOf(scope.orgId)) known.push_back(member->uid);
                memberUids = textList(data.value(u"memberUids"));
                memberUids.removeDuplicates();
                // One uid from outside the organisation refuses the whole request. Nothing has
                // been stored by then, so no half-made topic is left behind.
                for (const QString &uid : memberUids)
                    if (!known.contains(uid)) return failure("INVALID_ARGUMENT", QStringLiteral("Every member must belong to the organization."));
                // The caller is added before the limit is tested and so counts towards it: 500
                // other members plus the caller make 501 and are refused. Without this step the
                // creator could be shut out of their own restricted topic.
                if (!memberUids.contains(r.caller->uid)) memberUids.prepend(r.caller->uid);
                if (memberUids.size() > kPeopleLimit) return failure("INVALID_ARGUMENT", QStringLiteral("Too many people."));
            }
            // Taken once so that createdAt and updatedAt are equal on a new topic.
            const Timestamp now = Timestamp::now();
            // useOtherSessions is on unless the request sends the boolean false; leaving it out
            // turns it on. The status and the creator are set here and are not taken from the
            // request.
            Map topic{{QStringLiteral("name"), Value(name)},
                      {QStringLiteral("createdByUid"), Value(r.caller->uid)},
                      {QStringLiteral("status"), Value(QStringLiteral("active"))},
                      {QStringLiteral("access"), Value(access)},
                      {QStringLiteral("memberUids"), textArray(memberUids)},
                      {QStringLiteral("useOtherSessions"), Value(data.value(u"useOtherSessions") != Value(false))},
                      {QStringLiteral("useOtherSessionsChangedAt"), Value()},
                      {QStringLiteral("contextText"), Value(data.value(u"contextText").toString())},
                      {QStringLiteral("createdAt"), Value(now)},
                      {QStringLiteral("updatedAt"), Value(now)}};
            for (const char *key : {"color", "icon", "description"})
                if (const Value v = data.value(QString::fromLatin1(key)); v.isString()) topic.set(QString::fromLatin1(key), v);
            // Id128 gives 32 hexadecimal digits without braces or dashes, of which the first 20
            // are kept. The result has no slash and so passes plainId when the client sends it
            // back.
            const QString id = QUuid::createUuid().toString(QUuid::Id128).left(20);
            putDocument(QStringLiteral("(default)"), topicsPrefix(scope.orgId) + id, topic);
            return CallableReply::ok(Value(answerOf(id, topic)));
        });
        setCallable(region, QStringLiteral("sharedTopicUpdate") + suffix, [this, scopeOf, topicsPrefix, isModerator, answerOf](const CallableRequest &r) {
            Scope scope = scopeOf(r, true);
            if (scope.refusal) return *scope.refusal;
            const Map &data = r.data.map();
            // Edits go to a copy that is stored only at the end. A refusal further down, say for a
            // long description after a valid name, therefore leaves the stored topic untouched.
            Map topic = *scope.topic;
            // Tests for the key and not for its value, so a request may leave the name out, but
            // one that sends a blank name is refused.
            if (data.contains(u"name")) {
                const QString name = data.value(u"name").toString().trimmed();
                if (name.isEmpty()) return failure("INVALID_ARGUMENT", QStringLiteral("name is required."));
                topic.set(QStringLiteral("name"), Value(name));
            }
            if (data.value(u"description").toString().size() > kDescriptionLimit)
                return failure("INVALID_ARGUMENT", QStringLiteral("description is too long."));
            // An empty string is still a string and clears the field; a missing key or a null
            // leaves the old value in place.
            for (const char *key : {"contextText", "color", "icon", "description"})
                if (const Value v = data.value(QString::fromLatin1(key)); v.isString()) topic.set(QString::fromLatin1(key), v);
            // Anyone who can see the topic may edit the fields above, but this setting is kept for
            // the creator and moderators. The time is stamped whenever the boolean is sent, even
            // if it equals the stored value.
            if (const Value use = data.value(u"useOtherSessions"); use.type() == ValueType::Boolean) {
                if (topic.value(u"createdByUid").toString() != r.caller->uid && !isModerator(*r.caller))
                    return failure("PERMISSION_DENIED", QStringLiteral("Only the Topic's creator or an admin can change this."));
                topic.set(QStringLiteral("useOtherSessions"), use);
                topic.set(QStringLiteral("useOtherSessionsChangedAt"), Value(Timestamp::now()));
            }
            topic.set(QStringLiteral("updatedAt"), Value(Timestamp::now()));
            putDocument(QStringLiteral("(default)"), topicsPrefix(scope.orgId) + scope.topicId, topic);
            return CallableReply::ok(Value(answerOf(scope.topicId, topic)));
        });
        setCallable(region, QStringLiteral("sharedTopicDelete") + suffix, [this, scopeOf, topicsPrefix, isModerator](const CallableRequest &r) {
            Scope scope = scopeOf(r, true);
            if (scope.refusal) return *scope.refusal;
            // Visibility comes first: a creator who has left a restricted topic and is no
            // moderator already got NOT_FOUND from scopeOf and does not reach this test.
            if (scope.topic->value(u"createdByUid").toString() != r.caller->uid && !isModerator(*r.caller))
                return failure("PERMISSION_DENIED", QStringLiteral("Only the Topic's creator or an admin can delete it."));
            // Only the topic document is removed here. Session documents keep their topicId, but
            // the handlers that list or open them now answer NOT_FOUND, since scopeOf no longer
            // finds the topic.
            removeDocument(QStringLiteral("(default)"), topicsPrefix(scope.orgId) + scope.topicId);
            return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}}));
        });
        setCallable(region, QStringLiteral("sharedTopicListSessions") + suffix, [this, scopeOf, filedSessions, labelOf](const CallableRequest &r) {
            Scope scope = scopeOf(r, true);
            if (scope.refusal) return *scope.refusal;
            const Value cursor = r.data.map().value(u"cursor");
            qsizetype start = 0;
            if (!cursor.isNull()) {
                bool ok = false;
                start = cursor.toString().toLongLong(&ok);
                if (!cursor.isString() || !ok || start < 0) return failure("INVALID_ARGUMENT", QStringLiteral("Invalid cursor."));
            }
            const auto rows = filedSessions(scope.orgId, scope.topicId);
            Array page;
            // Both bounds are tested in the signed type, so a start beyond the last row gives an
            // empty page.
            for (qsizetype i = start; i < qsizetype(rows.size()) && i < start + kSessionPage; ++i) {
                const auto &[owner, session] = rows[std::size_t(i)];
                Map row{{QStringLiteral("ownerUid"), Value(owner)},
                        {QStringLiteral("ownerDisplayName"), Value(labelOf(owner))},
                        {QStringLiteral("formerMember"), Value(!users_.count(owner))},
                        {QStringLiteral("sessionId"), Value(session.first)},
                        {QStringLiteral("title"), Value(session.second.value(u"title").toString())}};
                // This start is the session's time and hides the paging offset of the same name
                // only inside this statement; the loop condition still uses the offset. The key is
                // left out when the session has no valid time.
                if (const Value start = session.second.value(u"startTime"); start.toTimestamp()) row.set(QStringLiteral("startTime"), Value(iso(start)));
                const Value duration = session.second.value(u"duration");
                row.set(QStringLiteral("duration"), duration.isNumber() ? duration : Value(qint64(0)));
                row.set(QStringLiteral("sessionType"), Value(session.second.value(u"sessionType").toString()));
                page.push_back(Value(std::move(row)));
            }
            const qsizetype next = start + kSessionPage;
            return CallableReply::ok(Value(Map{{QStringLiteral("sessions"), Value(std::move(page))},
                                               {QStringLiteral("nextCursor"), next < qsizetype(rows.size()) ? Value(QString::number(next)) : Value()},
                                               {QStringLiteral("updatedAt"), Value(iso(scope.topic->value(u"updatedAt")))}}));
        });
        setCallable(region, QStringLiteral("sharedTopicGetSession") + suffix, [this, scopeOf, filedSessions, labelOf](const CallableRequest &r) {
            Scope scope = scopeOf(r, true);
            if (scope.refusal) return *scope.refusal;
            const QString owner = r.data.map().value(u"ownerUid").toString(), sessionId = r.data.map().value(u"sessionId").toString();
            // Searching the filed sessions, and not reading the document by its path, doubles as
            // the access check: a session is shown only while it is filed under this topic by a
            // current member.
            for (const auto &[rowOwner, session] : filedSessions(scope.orgId, scope.topicId)) {
                if (rowOwner != owner || session.first != sessionId) continue;
                // The session's projection as the team shows it (version 1).
                const Map &doc = session.second;
                // Always yields a string. The second key is tried only when the first holds no
                // string, so an empty "recap" stays empty and does not fall through to "summary".
                const auto textOr = [&doc](const char *key, const char *fallback = nullptr) {
                    Value v = doc.value(QString::fromLatin1(key));
                    if (!v.isString() && fallback) v = doc.value(QString::fromLatin1(fallback));
                    return Value(v.isString() ? v.toString() : QString());
                };
                Map out{{QStringLiteral("projectionVersion"), Value(1)},
                        {QStringLiteral("ownerUid"), Value(owner)},
                        {QStringLiteral("ownerDisplayName"), Value(labelOf(owner))},
                        {QStringLiteral("sessionId"), Value(sessionId)},
                        {QStringLiteral("title"), textOr("title")},
                        {QStringLiteral("sessionType"), textOr("sessionType", "session_type")},
                        {QStringLiteral("duration"), doc.value(u"duration").isNumber() ? doc.value(u"duration") : Value(0)},
                        {QStringLiteral("recap"), textOr("recap", "summary")},
                        {QStringLiteral("meeting_minutes"), textOr("meeting_minutes")},
                        {QStringLiteral("session_notes"), textOr("session_notes", "sessionNotes")},
                        {QStringLiteral("transcript"), textOr("transcript")}};
                if (const Value start = doc.value(u"startTime"); start.toTimestamp()) out.set(QStringLiteral("startTime"), Value(iso(start)));
                Array segments;
                for (const Value &turn : doc.value(u"conversations").array()) {
                    const Map t = turn.map();
                    if (!t.value(u"text").isString()) continue;
                    // Anything but an integer counts as speaker 0, so every segment carries a
                    // usable number.
                    const qint64 speaker = t.value(u"speakerId").type() == ValueType::Integer ? t.value(u"speakerId").toInteger() : 0;
                    // A speakerLabel that is a string wins even when empty; speakerName is read
                    // only when it is no string. If the result is empty, the label is numbered
                    // from one, so speaker 0 becomes "Speaker 1".
                    QString label = t.value(u"speakerLabel").isString() ? t.value(u"speakerLabel").toString() : t.value(u"speakerName").toString();
                    if (label.isEmpty()) label = QStringLiteral("Speaker %1").arg(speaker + 1);
                    segments.push_back(Value(Map{{QStringLiteral("speakerId"), Value(speaker)},
                                                 {QStringLiteral("speakerLabel"), Value(label)},
                                                 {QStringLiteral("text"), t.value(u"text")}}));
                }
                out.set(QStringLiteral("transcriptSegments"), Value(std::move(segments)));
                Array todos;
                for (const Value &todo : doc.value(u"user_todos").array()) {
                    const Map t = todo.map();
                    // An entry without text is dropped, while its other fields fall back: id to an
                    // empty string and dueDate to null.
                    if (!t.value(u"text").isString()) continue;
                    todos.push_back(Value(Map{{QStringLiteral("id"), Value(t.value(u"id").isString() ? t.value(u"id").toString() : QString())},
                                              {QStringLiteral("text"), t.value(u"text")},
                                              {QStringLiteral("completed"), Value(t.value(u"completed").toBool())},
                                              {QStringLiteral("dueDate"), t.value(u"dueDate").isString() ? t.value(u"dueDate") : Value()}}));
                }
                out.set(QStringLiteral("user_todos"), Value(std::move(todos)));
                return CallableReply::ok(Value(std::move(out)));
            }
            return failure("NOT_FOUND", QStringLiteral("Session not found in this Topic."));
        });
        setCallable(region, QStringLiteral("sharedTopicGetContext") + suffix, [scopeOf, filedSessions](const CallableRequest &r) {
            Scope scope = scopeOf(r, true);
            if (scope.refusal) return *scope.refusal;
            // Despite its name this is the session to leave out: the context is gathered for it
            // from the topic's other sessions. Sending it also adds the status and the
            // useOtherSessions fields to the reply below.
            const Value only = r.data.map().value(u"sessionId");
            Array rows;
            for (const auto &[owner, session] : filedSessions(scope.orgId, scope.topicId)) {
                if (only.isString() && session.first == only.toString()) continue;
                rows.push_back(Value(Map{{QStringLiteral("date"), Value(iso(session.second.value(u"startTime")))},
                                         {QStringLiteral("title"), Value(session.second.value(u"title").toString())},
                                         {QStringLiteral("recap"), Value(session.second.value(u"recap").toString())},
                                         {QStringLiteral("meeting_minutes"), Value(session.second.value(u"meeting_minutes").toString())}}));
            }
            Map out{{QStringLiteral("contextText"), Value(scope.topic->value(u"contextText").toString())},
                    {QStringLiteral("sessions"), Value(std::move(rows))}};
            if (only.isString()) {
                out.set(QStringLiteral("status"), Value(QStringLiteral("ok")));
                // The setting is reported, not applied: the rows above are returned whether it is
                // on or off.
                out.set(QStringLiteral("useOtherSessions"), scope.topic->value(u"useOtherSessions"));
                const Value changed = scope.topic->value(u"useOtherSessionsChangedAt");
                out.set(QStringLiteral("useOtherSessionsChangedAt"), changed.toTimestamp() ? Value(iso(changed)) : Value());
            }
            return CallableReply::ok(Value(std::move(out)));
        });
        setCallable(region, QStringLiteral("sharedTopicGetAccess") + suffix, [scopeOf, membersOf, labelOf, isModerator](const CallableRequest &r) {
            Scope scope = scopeOf(r, false);
            if (scope.refusal) return *scope.refusal;
            QStringList people;
            // These defaults answer a request that names no topic: open to everyone, with the
            // caller as creator and sole person, the other members as candidates, and the right to
            // manage.
            QString access = QStringLiteral("everyone"), creator = r.caller->uid;
            if (scope.topic) {
                access = scope.topic->value(u"access").toString();
                creator = scope.topic->value(u"createdByUid").toString();
                if (access == QLatin1String("restricted")) people = textList(scope.topic->value(u"memberUids"));
            }
            // For a topic open to everyone the people are the caller first and then the rest of
            // the organisation, which leaves no candidates. A restricted topic skips this and
            // shows its stored list in order.
            if (!scope.topic || access != QLatin1String("restricted")) {
                people.push_back(r.caller->uid);
                if (scope.topic)
                    for (const User *member : membersOf(scope.orgId))
                        if (!people.contains(member->uid)) people.push_back(member->uid);
            }
            auto person = [labelOf](const QString &uid) {
                return Value(Map{{QStringLiteral("uid"), Value(uid)}, {QStringLiteral("label"), Value(labelOf(uid))}});
            };
            Array shown, candidates;
            for (const QString &uid : people) shown.push_back(person(uid));
            // With members a, b and c and a restricted list of a alone, the candidates are b and
            // c.
            for (const User *member : membersOf(scope.orgId))
                if (!people.contains(member->uid)) candidates.push_back(person(member->uid));
            const bool manages = !scope.topic || creator == r.caller->uid || isModerator(*r.caller);
            return CallableReply::ok(Value(Map{{QStringLiteral("access"), Value(access)},
                                               {QStringLiteral("createdByUid"), Value(creator)},
                                               {QStringLiteral("people"), Value(std::move(shown))},
                                               {QStringLiteral("candidates"), Value(std::move(candidates))},
                                               {QStringLiteral("canManageMode"), Value(manages)},
                                               {QStringLiteral("canRemoveOthers"), Value(manages)}}));
        });
        setCallable(region, QStringLiteral("sharedTopicManageAccess") + suffix,
                    [this, scopeOf, topicsPrefix, membersOf, isModerator, filedSessions](const CallableRequest &r) {
                        Scope scope = scopeOf(r, true);
                        if (scope.refusal) return *scope.refusal;
                        const Map &data = r.data.map();
                        const QString op = data.value(u"op").toString();
                        // The three operations below change this copy and the uid list, and share
                        // one write at the end. Each refusal returns before that write, so a
                        // refused operation changes nothing.
                        Map topic = *scope.topic;
                        const bool manages = topic.value(u"createdByUid").toString() == r.caller->uid || isModerator(*r.caller);
                        QStringList memberUids = textList(topic.value(u"memberUids"));
                        if (op == QLatin1String("add")) {
                            QStringList known;
                            for (const User *member : membersOf(scope.orgId)) known.push_back(member->uid);
                            // Uids already on the list are passed over, so adding someone twice is
                            // harmless. The limit is tested after the whole batch: 499 people plus
                            // two new ones are refused together, and neither is added.
                            for (const QString &uid : textList(data.value(u"uids"))) {
                                if (!known.contains(uid)) return failure("INVALID_ARGUMENT", QStringLiteral("Every person must belong to the organization."));
                                if (!memberUids.contains(uid)) memberUids.push_back(uid);
                            }
                            if (memberUids.size() > kPeopleLimit) return failure("RESOURCE_EXHAUSTED", QStringLiteral("People limit reached."));
                        } else if (op == QLatin1String("remove")) {
                            const QString uid = data.value(u"uid").toString();
                            // Anyone may take themselves off the list; removing somebody else
                            // needs the creator or a moderator. Removing a uid that is not listed
                            // succeeds and leaves the list as it was.
                            if (uid != r.caller->uid && !manages)
                                return failure("PERMISSION_DENIED", QStringLiteral("Only the Topic's creator or an admin can remove others."));
                            memberUids.removeAll(uid);
                        } else if (op == QLatin1String("setMode")) {
                            const QString access = data.value(u"access").toString();
                            if (!manages) return failure("PERMISSION_DENIED", QStringLiteral("Only the Topic's creator or an admin can change this."));
                            if (access != QLatin1String("everyone") && access != QLatin1String("restricted"))
                                return failure("INVALID_ARGUMENT", QStringLiteral("access must be everyone or restricted."));
                            // Closing a whole-team topic keeps it for the caller and the members who filed sessions under it.
                            if (access == QLatin1String("restricted") && topic.value(u"access").toString() != access) {
                                memberUids = {r.caller->uid};
                                // Each owner is added once however many sessions they filed:
                                // caller a, two sessions of b and one of c give a, b, c.
                                for (const auto &[owner, session] : filedSessions(scope.orgId, scope.topicId))
                                    if (!memberUids.contains(owner)) memberUids.push_back(owner);
                            }
                            topic.set(QStringLiteral("access"), Value(access));
                        } else {
                            return failure("INVALID_ARGUMENT", QStringLiteral("Unknown op."));
                        }
                        // Switching to "everyone" writes the old list back unchanged; canSee
                        // ignores it from then on, and closing the topic again replaces it.
                        topic.set(QStringLiteral("memberUids"), textArray(memberUids));
                        topic.set(QStringLiteral("updatedAt"), Value(Timestamp::now()));
                        putDocument(QStringLiteral("(default)"), topicsPrefix(scope.orgId) + scope.topicId, topic);
                        return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}}));
                    });
    }
}

}  // namespace firebase::fake
