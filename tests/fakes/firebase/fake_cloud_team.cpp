// The cloud fake: an organisation's team state under orgs/{orgId}/ of "(default)", the team policy
// functions and the teammate share functions over it.
#include "fake_cloud.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <algorithm>

#include "fake_cloud_internal.h"

namespace firebase::fake {

using namespace detail;

namespace {

// Organisation and routing documents are kept in this database, and treeOf also returns it for
// users outside the "eu" region.
const QString kDefault = QStringLiteral("(default)");

CallableReply unauthenticated() { return CallableReply::error(QStringLiteral("UNAUTHENTICATED"), QStringLiteral("Sign in first.")); }
CallableReply invalid(const QString &message) { return CallableReply::error(QStringLiteral("INVALID_ARGUMENT"), message); }
// memberOf gives this one reply both when the caller's organisation differs and when the member
// document is absent.
CallableReply denied() { return CallableReply::error(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Not a member of this organization.")); }
// The "get" operation uses this for a missing share, a share the caller may not open and a missing
// session alike, so the reply does not tell which it was.
CallableReply notFound() { return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("Session not found")); }
// The reason travels as {"reason": ...} in the error details, so a caller can branch on a fixed
// word such as "everyone-on" and leave the message for display.
CallableReply refusedFor(const QString &reason, const QString &message) {
    return CallableReply::error(QStringLiteral("FAILED_PRECONDITION"), message,
                                Value(Map{{QStringLiteral("reason"), Value(reason)}}));
}

// A client-named id: non-empty text without "/" (it becomes a document path segment).
bool plainId(const Value &v) {
    // With a slash allowed, the orgId "a/b" would give orgs/a/b, which has three segments and no
    // longer names an organisation document. The length limit counts UTF-16 units, as
    // QString::size() does.
    return v.isString() && !v.toString().isEmpty() && !v.toString().contains(QLatin1Char('/')) && v.toString().size() <= 1500;
}

QString orgPath(const QString &orgId) { return QStringLiteral("orgs/") + orgId; }
QString memberPath(const QString &orgId, const QString &uid) { return orgPath(orgId) + QStringLiteral("/members/") + uid; }
// There is one document per owner and session: owner u1 and session s1 in o1 give
// orgs/o1/teammate_shares/u1__s1. Listing reads both ids from the document's fields and does not
// split this name, so the fields must be stored as well.
QString teammateSharePath(const QString &orgId, const QString &ownerUid, const QString &sessionId) {
    return orgPath(orgId) + QStringLiteral("/teammate_shares/") + ownerUid + QStringLiteral("__") + sessionId;
}

// Unlike orgPath, this ends in a slash, so it serves both as the prefix for listing contexts and
// as the base to which a context id is appended.
QString contextsPath(const QString &orgId) { return orgPath(orgId) + QStringLiteral("/contexts/"); }
QString filePath(const QString &orgId, const QString &contextId, const QString &fileId) {
    return contextsPath(orgId) + contextId + QStringLiteral("/files/") + fileId;
}
// Hashing turns a model tag of any length or content, slashes included, into 64 hex digits that
// fit in one path segment. Page 2 is then stored as vectorPages/ followed by those digits and
// "_2". Seeding and reading both build the path here, so they agree.
QString vectorPagePath(const QString &orgId, const QString &contextId, const QString &fileId, const QString &modelTag, qint64 page) {
    const QString tag = QString::fromLatin1(QCryptographicHash::hash(modelTag.toUtf8(), QCryptographicHash::Sha256).toHex());
    return filePath(orgId, contextId, fileId) + QStringLiteral("/vectorPages/") + tag + QLatin1Char('_') + QString::number(page);
}

// Timestamps become UTC text with milliseconds, whose order as text matches their order in time;
// the share list sorts on that. Text is passed through unchanged, and any other type gives an
// empty string, which callers treat as absent.
QString isoText(const Value &v) {
    if (auto t = v.toTimestamp()) return t->toDateTime().toUTC().toString(Qt::ISODateWithMs);
    if (v.isString()) return v.toString();
    return {};
}

// Items that are not text are dropped, so the result can be shorter than the stored array.
QStringList textList(const Value &v) {
    QStringList out;
    for (const Value &item : v.array())
        if (item.isString()) out << item.toString();
    return out;
}

Array textArray(const QStringList &list) {
    Array out;
    for (const QString &s : list) out.push_back(Value(s));
    return out;
}

}  // namespace

void FakeCloud::seedOrganization(const QString &orgId, const QString &name, const QString &policy) {
    // Starting from the stored document keeps its other fields when an organisation is seeded
    // again. Name and policy are overwritten, while the three settings below get a default only if
    // they are absent.
    Map org = document(kDefault, orgPath(orgId)).value_or(Map());
    org.set(QStringLiteral("name"), Value(name));
    org.set(QStringLiteral("cloudSyncPolicy"), Value(policy));
    // A revision already stored stays as it is, even if this call changes the policy.
    if (!org.find(u"policyRevision")) org.set(QStringLiteral("policyRevision"), Value(1));
    if (!org.find(u"recapEmailsDisabled")) org.set(QStringLiteral("recapEmailsDisabled"), Value(false));
    if (!org.find(u"outsideSharingDisabled")) org.set(QStringLiteral("outsideSharingDisabled"), Value(false));
    putDocument(kDefault, orgPath(orgId), org);
}

// Membership has two halves, the member document and the orgId claim, and memberOf checks the
// caller's organisation as well as the document. Both are set here so that the added user can
// pass.
void FakeCloud::addOrganizationMember(const QString &orgId, const QString &uid, const QString &role) {
    Map member = document(kDefault, memberPath(orgId, uid)).value_or(Map());
    member.set(QStringLiteral("role"), Value(role));
    // The explicit null means that no choice has been made yet; teamSetCloudSyncPreference tests
    // for it when a request is only an initialisation. A preference stored earlier survives a
    // second call.
    if (!member.find(u"cloudSyncPreference")) member.set(QStringLiteral("cloudSyncPreference"), Value());
    putDocument(kDefault, memberPath(orgId, uid), member);
    Map claims;
    // The user's present claims are copied first, so unrelated ones stay in the map handed to
    // setCustomClaims. An unknown uid starts from an empty map.
    if (auto it = users_.find(uid); it != users_.end()) claims = it->second.claims;
    // There is room for one organisation only: adding the user to o2 after o1 leaves o2 in the
    // claim, while the member document under o1 remains.
    claims.set(QStringLiteral("orgId"), Value(orgId));
    claims.set(QStringLiteral("role"), Value(role));
    setCustomClaims(uid, claims);
}

void FakeCloud::seedOrgContext(const QString &orgId, const Map &context, const std::map<QString, std::vector<Array>> &chunkPages) {
    // The id comes from the context itself. publishedFile later hands back this same field to
    // build page paths, so it must match the id in the document path.
    const QString contextId = context.value(u"id").toString();
    putDocument(kDefault, contextsPath(orgId) + contextId, context);
    // The position in the vector becomes the document name: two pages for file f1 are stored as
    // files/f1/chunkPages/0 and files/f1/chunkPages/1. For the callables to serve them, the
    // context's "files" array must also list f1 with a revision and a pageCount above the page
    // number.
    for (const auto &[fileId, pages] : chunkPages)
        for (std::size_t page = 0; page < pages.size(); ++page)
            putDocument(kDefault, filePath(orgId, contextId, fileId) + QStringLiteral("/chunkPages/") + QString::number(page),
                        Map{{QStringLiteral("chunks"), Value(pages[page])}});
}

void FakeCloud::seedOrgContextVectors(const QString &orgId, const QString &contextId, const QString &fileId, const QString &modelTag,
                                      qint64 page, const Map &answer) {
    // The answer is stored whole and teamGetOrgContextVectors returns it unchanged, so it has to
    // be in the form of the reply, status included.
    putDocument(kDefault, vectorPagePath(orgId, contextId, fileId, modelTag, page), answer);
}

// Builds a set of helper lambdas and registers handlers that capture them by value, so a handler
// run after this function has returned does not refer to its locals. The handlers also hold this,
// so the object must stay alive at the same address for as long as they can be called.
void FakeCloud::installTeamFunctions() {
    // The database of a user's own tree, by the region recorded at sign-up.
    auto treeOf = [this](const QString &uid) {
        // Only the region "eu" selects "rozi-eu"; a missing routing document or any other region
        // falls back to the default database.
        const auto routing = document(kDefault, QStringLiteral("routing/") + uid);
        return routing && routing->value(u"region").toString() == QLatin1String("eu") ? QStringLiteral("rozi-eu") : kDefault;
    };
    auto labelOf = [this, treeOf](const QString &uid) {
        // The label is the first non-empty text among the display name, the "name" field of the
        // user's own document, the email and finally the uid. A person without a profile therefore
        // still gets a label.
        QString name = displayNameOf(uid);
        if (name.isEmpty()) {
            const auto user = document(treeOf(uid), QStringLiteral("users/") + uid);
            if (user) name = user->value(u"name").toString();
        }
        if (name.isEmpty())
            if (auto it = users_.find(uid); it != users_.end()) name = it->second.email;
        return name.isEmpty() ? uid : name;
    };
    // The caller as a member of the organisation the request names, or the refusal.
    auto memberOf = [this](const CallableRequest &r, QString *orgId) -> std::optional<CallableReply> {
        // An empty optional means the caller passed. Handlers must run this first, because it is
        // what lets them dereference r.caller afterwards and what fills in orgId.
        if (!r.caller) return unauthenticated();
        const Value named = r.data.map().value(u"orgId");
        // The id is checked before it goes into a document path below.
        if (!plainId(named)) return invalid(QStringLiteral("orgId is required"));
        // Both halves must hold: the organisation the caller carries has to be the one named, and
        // the member document has to exist now. Deleting that document shuts a user out even while
        // the caller still carries the organisation.
        if (named.toString() != r.caller->orgId() || !document(kDefault, memberPath(named.toString(), r.caller->uid))) return denied();
        *orgId = named.toString();
        return std::nullopt;
    };
    auto accessState = [this](const QString &orgId, const QString &uid) {
        // Missing documents are read as empty maps, so the reply is still complete: policy
        // "membersChoice", revision 1 and a null preference.
        const Map org = document(kDefault, orgPath(orgId)).value_or(Map());
        const Map member = document(kDefault, memberPath(orgId, uid)).value_or(Map());
        const QString policy = org.value(u"cloudSyncPolicy").toString();
        return Value(Map{{QStringLiteral("policy"), Value(policy.isEmpty() ? QStringLiteral("membersChoice") : policy)},
                         {QStringLiteral("preference"), member.value(u"cloudSyncPreference")},
                         {QStringLiteral("policyRevision"), Value(org.value(u"policyRevision").toInteger(1))},
                         {QStringLiteral("lockCopyKey"), Value()},
                         {QStringLiteral("recapEmailsDisabled"), Value(org.value(u"recapEmailsDisabled").toBool())},
                         {QStringLiteral("outsideSharingDisabled"), Value(org.value(u"outsideSharingDisabled").toBool())}});
    };
    auto members = [this](const QString &orgId) {
        QStringList uids;
        const QString prefix = orgPath(orgId) + QStringLiteral("/members/");
        // A remainder with a slash belongs to a document below a member: "u1" is kept as a uid,
        // "u1/notes/n1" would be skipped.
        for (const QString &path : documentPaths(kDefault, prefix))
            if (!path.mid(prefix.size()).contains(QLatin1Char('/'))) uids << path.mid(prefix.size());
        return uids;
    };
    auto sessionDoc = [this, treeOf](const QString &ownerUid, const QString &sessionId) {
        // The session is read from the owner's regional database, although the share that points
        // to it is in the default one.
        return document(treeOf(ownerUid), QStringLiteral("users/") + ownerUid + QStringLiteral("/sessions/") + sessionId);
    };
    // The header keys of a session row from the owner's document.
    auto header = [labelOf](const QString &ownerUid, const QString &sessionId, const Map &doc, bool former) {
        // The caller of this helper works out `former`, by looking for the owner in the current
        // member list.
        Map row{{QStringLiteral("ownerUid"), Value(ownerUid)},
                {QStringLiteral("ownerDisplayName"), Value(labelOf(ownerUid))},
                {QStringLiteral("formerMember"), Value(former)},
                {QStringLiteral("sessionId"), Value(sessionId)},
                {QStringLiteral("title"), Value(doc.value(u"title").toString())}};
        // Without a usable start time the key is left out, whereas duration and sessionType below
        // get defaults.
        if (const QString start = isoText(doc.value(u"startTime")); !start.isEmpty()) row.set(QStringLiteral("startTime"), Value(start));
        row.set(QStringLiteral("duration"), Value(doc.value(u"duration").toDouble(0)));
        const QString type = doc.value(u"sessionType").toString();
        row.set(QStringLiteral("sessionType"), Value(type.isEmpty() ? QStringLiteral("meeting") : type));
        return row;
    };
    // Whether `uid` may open the teammate share stored as `share`.
    auto canRead = [](const Map &share, const QString &uid) {
        // The owner is refused here even when the share is open to everyone, so a user's own
        // sessions do not turn up in the list of sessions shared with them.
        return share.value(u"ownerUid").toString() != uid &&
               (share.value(u"everyone").toBool() || textList(share.value(u"uids")).contains(uid));
    };

    // Each function is registered twice, for example teamGetAccessState in us-central1 and
    // teamGetAccessStateEU in europe-west3. Both copies work on the same documents; which database
    // holds a session depends on its owner, not on the region called.
    for (const auto &[region, suffix] : {std::pair{QStringLiteral("us-central1"), QString()},
                                         std::pair{QStringLiteral("europe-west3"), QStringLiteral("EU")}}) {
        setCallable(region, QStringLiteral("teamGetAccessState") + suffix, [memberOf, accessState](const CallableRequest &r) {
            QString orgId;
            if (auto refused = memberOf(r, &orgId)) return *refused;
            return CallableReply::ok(accessState(orgId, r.caller->uid));
        });
        setCallable(region, QStringLiteral("teamSetCloudSyncPreference") + suffix, [this, memberOf, accessState](const CallableRequest &r) {
            QString orgId;
            if (auto refused = memberOf(r, &orgId)) return *refused;
            const Map in = r.data.map();
            const QString preference = in.value(u"preference").toString();
            // An absent preference is refused as well, so this call cannot set a member back to
            // the undecided null.
            if (preference != QLatin1String("on") && preference != QLatin1String("off"))
                return invalid(QStringLiteral("preference must be on or off"));
            const Map org = document(kDefault, orgPath(orgId)).value_or(Map());
            const QString policy = org.value(u"cloudSyncPolicy").toString();
            // An empty policy counts as "membersChoice", matching what accessState reports. Under
            // any other policy even an initialisation is refused.
            if (!policy.isEmpty() && policy != QLatin1String("membersChoice"))
                return CallableReply::error(QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("Cloud Sync is managed by the organization."));
            Map member = document(kDefault, memberPath(orgId, r.caller->uid)).value_or(Map());
            // An initialisation never overrides a choice the member already made.
            if (!in.value(u"initializeOnly").toBool() || member.value(u"cloudSyncPreference").isNull()) {
                // With "off" stored, an initialisation asking for "on" skips this write; the same
                // request without initializeOnly replaces the value.
                member.set(QStringLiteral("cloudSyncPreference"), Value(preference));
                putDocument(kDefault, memberPath(orgId, r.caller->uid), member);
            }
            // The state is read again after the write, so the reply shows the preference in force,
            // which may differ from the one requested.
            return CallableReply::ok(accessState(orgId, r.caller->uid));
        });

        setCallable(region, QStringLiteral("teamListOrgContexts") + suffix, [this, memberOf](const CallableRequest &r) {
            QString orgId;
            if (auto refused = memberOf(r, &orgId)) return *refused;
            Array contexts;
            const QString prefix = contextsPath(orgId);
            for (const QString &path : documentPaths(kDefault, prefix))
                if (!path.mid(prefix.size()).contains(QLatin1Char('/')))
                    if (const auto context = document(kDefault, path)) contexts.push_back(Value(*context));
            return CallableReply::ok(Value(Map{{QStringLiteral("contexts"), Value(contexts)}}));
        });
        // The chunk and vector pages of a published file revision; another revision is refused as the team side does.
        auto publishedFile = [this](const QString &orgId, const Map &in, QString *contextId) -> std::optional<CallableReply> {
            // Pages count from 0 and must arrive as an integer value; a page sent as text is
            // refused.
            if (!plainId(in.value(u"attachmentId")) || !in.value(u"revision").isString() || !in.value(u"page").isInteger() ||
                in.value(u"page").toInteger() < 0)
                return invalid(QStringLiteral("attachmentId, revision and page are required"));
            // The request names the file but not its context, so the contexts are searched in turn
            // and the first file with the id decides the outcome.
            const QString prefix = contextsPath(orgId);
            for (const QString &path : documentPaths(kDefault, prefix)) {
                if (path.mid(prefix.size()).contains(QLatin1Char('/'))) continue;
                const Map context = document(kDefault, path).value_or(Map());
                for (const Value &file : context.value(u"files").array()) {
                    if (file.map().value(u"id") != in.value(u"attachmentId")) continue;
                    // If r2 is published and r1 is asked for, the reply is a failed precondition,
                    // not "not found", so the caller can tell a stale revision from an unknown
                    // file. A file with an empty published revision is refused even when the
                    // request sends an empty one.
                    if (file.map().value(u"revision") != in.value(u"revision") || file.map().value(u"revision").toString().isEmpty())
                        return CallableReply::error(QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("Revision is no longer published"));
                    // With a pageCount of 3, pages 0 to 2 pass and page 3 is refused.
                    if (in.value(u"page").toInteger() >= file.map().value(u"pageCount").toInteger())
                        return CallableReply::error(QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("Published page is unavailable"));
                    *contextId = context.value(u"id").toString();
                    return std::nullopt;
                }
            }
            // Reached only when no context lists the file id.
            return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("Company file not found"));
        };
        setCallable(region, QStringLiteral("teamGetOrgContextChunks") + suffix, [this, memberOf, publishedFile](const CallableRequest &r) {
            QString orgId;
            QString contextId;
            if (auto refused = memberOf(r, &orgId)) return *refused;
            const Map in = r.data.map();
            // This has to follow memberOf, which fills in orgId, and precede the page lookup,
            // which needs contextId.
            if (auto refused = publishedFile(orgId, in, &contextId)) return *refused;
            const auto page = document(kDefault, filePath(orgId, contextId, in.value(u"attachmentId").toString()) + QStringLiteral("/chunkPages/") +
                                                     QString::number(in.value(u"page").toInteger()));
            // A page within pageCount that was never seeded answers with an empty chunk list and
            // not with an error.
            return CallableReply::ok(Value(page.value_or(Map{{QStringLiteral("chunks"), Value(Array())}})));
        });
        setCallable(region, QStringLiteral("teamGetOrgContextVectors") + suffix, [this, memberOf, publishedFile](const CallableRequest &r) {
            QString orgId;
            QString contextId;
            if (auto refused = memberOf(r, &orgId)) return *refused;
            const Map in = r.data.map();
            if (!in.value(u"modelTag").isString()) return invalid(QStringLiteral("modelTag is required"));
            if (auto refused = publishedFile(orgId, in, &contextId)) return *refused;
            const auto page = document(kDefault, vectorPagePath(orgId, contextId, in.value(u"attachmentId").toString(),
                                                                in.value(u"modelTag").toString(), in.value(u"page").toInteger()));
            // Here an absent page is a normal answer with status "missing". Since the path
            // includes the model tag, vectors seeded for one model are not found under another.
            return CallableReply::ok(Value(page.value_or(Map{{QStringLiteral("status"), Value(QStringLiteral("missing"))}})));
        });

        setCallable(region, QStringLiteral("teammateShareRead") + suffix,
                    [this, memberOf, members, sessionDoc, header, canRead, labelOf](const CallableRequest &r) {
            QString orgId;
            if (auto refused = memberOf(r, &orgId)) return *refused;
            const Map in = r.data.map();
            const QString op = in.value(u"op").toString();
            const QString uid = r.caller->uid;
            // Read once per call, this list decides who is marked as a former member and who is
            // offered as a candidate.
            const QStringList current = members(orgId);
            // Listing is handled before the sessionId check because it concerns no single session.
            if (op == QLatin1String("list")) {
                // Newest share first; only the most recent 200 are listed.
                std::vector<std::pair<QString, Map>> rows;
                const QString prefix = orgPath(orgId) + QStringLiteral("/teammate_shares/");
                for (const QString &path : documentPaths(kDefault, prefix)) {
                    const Map share = document(kDefault, path).value_or(Map());
                    if (!canRead(share, uid)) continue;
                    const QString owner = share.value(u"ownerUid").toString(), sid = share.value(u"sessionId").toString();
                    const auto doc = sessionDoc(owner, sid);
                    // A share whose session document is gone is skipped, so it takes no place
                    // among the 200 rows.
                    if (!doc) continue;
                    // The share of an owner who has left the organisation is still listed, with
                    // formerMember set to true.
                    Map row = header(owner, sid, *doc, !current.contains(owner));
                    const QString sharedAt = isoText(share.value(u"sharedAt"));
                    row.set(QStringLiteral("sharedAt"), Value(sharedAt));
                    rows.emplace_back(sharedAt, std::move(row));
                }
                // Comparing the ISO texts in descending order puts the latest first, and rows
                // without a time, which are empty text, last. The stable sort keeps rows with
                // equal times in the order they were read.
                std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
                // Exactly 200 rows give false; 201 give true, with the oldest row left out.
                const bool truncated = rows.size() > 200;
                Array sessions;
                for (std::size_t i = 0; i < rows.size() && i < 200; ++i) sessions.push_back(Value(rows[i].second));
                return CallableReply::ok(Value(Map{{QStringLiteral("sessions"), Value(std::move(sessions))},
                                                   {QStringLiteral("truncated"), Value(truncated)}}));
            }
            if (!plainId(in.value(u"sessionId"))) return invalid(QStringLiteral("sessionId is required"));
            const QString sessionId = in.value(u"sessionId").toString();
            if (op == QLatin1String("get")) {
                if (!plainId(in.value(u"ownerUid"))) return invalid(QStringLiteral("ownerUid is required"));
                const QString owner = in.value(u"ownerUid").toString();
                const auto share = document(kDefault, teammateSharePath(orgId, owner, sessionId));
                const auto doc = sessionDoc(owner, sessionId);
                // All three conditions are needed, since the code below dereferences doc and the
                // share must admit this caller.
                if (!share || !canRead(*share, uid) || !doc) return notFound();
                Map out{{QStringLiteral("projectionVersion"), Value(1)}};
                for (const auto &[key, value] : header(owner, sessionId, *doc, !current.contains(owner))) out.set(key, value);
                // The fallback to "summary" depends on the type, not on the content: an empty text
                // in "recap" is still used.
                const Value recap = doc->value(u"recap").isString() ? doc->value(u"recap") : doc->value(u"summary");
                out.set(QStringLiteral("recap"), Value(recap.toString()));
                out.set(QStringLiteral("meeting_minutes"), Value(doc->value(u"meeting_minutes").toString()));
                const Value notes = doc->value(u"session_notes").isString() ? doc->value(u"session_notes") : doc->value(u"sessionNotes");
                out.set(QStringLiteral("session_notes"), Value(notes.toString()));
                Array segments;
                QStringList lines;
                // Segments and transcript lines are built from the same turns in one pass, so
                // labels and order agree between the two. Turns without text are left out of both.
                for (const Value &turn : doc->value(u"conversations").array()) {
                    const Map t = turn.map();
                    if (!t.value(u"text").isString()) continue;
                    // Only an integer value counts as a speaker number; anything else becomes
                    // speaker 0.
                    const qint64 speaker = t.value(u"speakerId").type() == ValueType::Integer ? t.value(u"speakerId").toInteger() : 0;
                    QString label = t.value(u"speakerLabel").toString();
                    if (label.isEmpty()) label = t.value(u"speakerName").toString();
                    // Speaker numbers start at 0 but labels at 1, so speakerId 0 without a label
                    // or name is shown as "Speaker 1".
                    if (label.isEmpty()) label = QStringLiteral("Speaker %1").arg(speaker + 1);
                    segments.push_back(Value(Map{{QStringLiteral("speakerId"), Value(speaker)},
                                                 {QStringLiteral("speakerLabel"), Value(label)},
                                                 {QStringLiteral("text"), t.value(u"text")}}));
                    lines << label + QStringLiteral(": ") + t.value(u"text").toString();
                }
                // A stored transcript text takes precedence, and the joined lines, such as
                // "Speaker 1: Hello", are used only without one. The segments below come from the
                // conversations in both cases.
                out.set(QStringLiteral("transcript"),
                        Value(doc->value(u"transcript").isString() ? doc->value(u"transcript").toString() : lines.join(QLatin1Char('\n'))));
                out.set(QStringLiteral("transcriptSegments"), Value(std::move(segments)));
                Array todos;
                for (const Value &todo : doc->value(u"user_todos").array()) {
                    const Map t = todo.map();
                    if (!t.value(u"text").isString()) continue;
                    const Value due = t.value(u"dueDate");
                    todos.push_back(Value(Map{{QStringLiteral("id"), Value(t.value(u"id").isString() ? t.value(u"id").toString() : QString())},
                                              {QStringLiteral("text"), t.value(u"text")},
                                              {QStringLiteral("completed"), Value(t.value(u"completed").toBool())},
                                              {QStringLiteral("dueDate"), due.isString() ? due : Value()}}));
                }
                out.set(QStringLiteral("user_todos"), Value(std::move(todos)));
                return CallableReply::ok(Value(std::move(out)));
            }
            if (op == QLatin1String("access")) {
                // This operation looks only at the caller's own sessions: the caller's uid serves
                // as the owner in both paths, and an ownerUid in the request is not read.
                const auto doc = sessionDoc(uid, sessionId);
                // Without a share document the empty map reads as not shared: no people, and
                // everyone off.
                const Map share = document(kDefault, teammateSharePath(orgId, uid, sessionId)).value_or(Map());
                const QStringList people = textList(share.value(u"uids"));
                Array peopleOut, candidates;
                // People who have left stay in the stored list and are shown with formerMember
                // true, so the owner can still see and remove them.
                for (const QString &person : people)
                    peopleOut.push_back(Value(Map{{QStringLiteral("uid"), Value(person)}, {QStringLiteral("label"), Value(labelOf(person))},
                                                  {QStringLiteral("formerMember"), Value(!current.contains(person))}}));
                // With members u1, u2 and u3, caller u1 and u2 already added, only u3 is offered.
                for (const QString &member : current)
                    if (member != uid && !people.contains(member))
                        candidates.push_back(Value(Map{{QStringLiteral("uid"), Value(member)}, {QStringLiteral("label"), Value(labelOf(member))},
                                                       {QStringLiteral("formerMember"), Value(false)}}));
                const bool everyone = share.value(u"everyone").toBool();
                const Map org = document(kDefault, orgPath(orgId)).value_or(Map());
                Value blocked;
                // A missing session outranks the everyone setting, the same order in which
                // teammateShareManage refuses an "add". If neither applies, blocked stays null and
                // canAdd is true.
                if (!doc) blocked = Value(QStringLiteral("session-not-ready"));
                else if (everyone) blocked = Value(QStringLiteral("everyone-on"));
                return CallableReply::ok(Value(Map{{QStringLiteral("everyone"), Value(everyone)},
                                                   {QStringLiteral("people"), Value(std::move(peopleOut))},
                                                   {QStringLiteral("canAdd"), Value(blocked.isNull())},
                                                   {QStringLiteral("addBlockedReason"), blocked},
                                                   {QStringLiteral("candidates"), Value(std::move(candidates))},
                                                   {QStringLiteral("emailsDisabled"), Value(org.value(u"recapEmailsDisabled").toBool())}}));
            }
            // An unknown operation gets this reply only with a valid sessionId, as that check
            // comes earlier.
            return invalid(QStringLiteral("Unknown op"));
        });

        setCallable(region, QStringLiteral("teammateShareManage") + suffix, [this, memberOf, members, sessionDoc](const CallableRequest &r) {
            QString orgId;
            if (auto refused = memberOf(r, &orgId)) return *refused;
            const Map in = r.data.map();
            const QString op = in.value(u"op").toString();
            const QString uid = r.caller->uid;
            if (!plainId(in.value(u"sessionId"))) return invalid(QStringLiteral("sessionId is required"));
            const QString sessionId = in.value(u"sessionId").toString();
            // The session is looked up under the caller's uid, so sharing settings can be changed
            // only for one's own sessions, and only once the session document exists.
            if (!sessionDoc(uid, sessionId)) return refusedFor(QStringLiteral("session-not-ready"), QStringLiteral("The session is not in the cloud yet."));
            const QString path = teammateSharePath(orgId, uid, sessionId);
            // The default share exists only in memory until the end of the handler, so a request
            // refused on the way stores nothing.
            Map share = document(kDefault, path).value_or(Map{{QStringLiteral("ownerUid"), Value(uid)},
                                                              {QStringLiteral("sessionId"), Value(sessionId)},
                                                              {QStringLiteral("everyone"), Value(false)},
                                                              {QStringLiteral("uids"), Value(Array{})}});
            QStringList people = textList(share.value(u"uids"));
            const QStringList current = members(orgId);
            const Map org = document(kDefault, orgPath(orgId)).value_or(Map());
            qint64 notified = 0;
            if (op == QLatin1String("add")) {
                // Adding single people is refused while everyone is on; "setEveryone" has to
                // switch it off first.
                if (share.value(u"everyone").toBool())
                    return refusedFor(QStringLiteral("everyone-on"), QStringLiteral("The session is shared with everyone."));
                const Value asked = in.value(u"uids");
                if (!asked.isArray() || asked.array().empty() || asked.array().size() > 500) return invalid(QStringLiteral("uids is required"));
                // The whole list is checked before anyone is added: one stranger, or the caller's
                // own uid, among valid teammates refuses the entire request.
                for (const Value &v : asked.array()) {
                    if (!plainId(v) || !current.contains(v.toString()) || v.toString() == uid)
                        return invalid(QStringLiteral("Only teammates can be added."));
                }
                for (const Value &v : asked.array())
                    if (!people.contains(v.toString())) {
                        // The list grows inside the loop, so a uid sent twice is added and counted
                        // once. Someone already on the list is not counted again.
                        people << v.toString();
                        // This is only a count for the reply; with recap emails disabled it stays
                        // 0 although people are added.
                        if (!org.value(u"recapEmailsDisabled").toBool()) ++notified;
                    }
            } else if (op == QLatin1String("remove")) {
                if (!plainId(in.value(u"uid"))) return invalid(QStringLiteral("uid is required"));
                // There is no membership check here, so former members can be removed too. A uid
                // that is not on the list changes nobody and is no error.
                people.removeAll(in.value(u"uid").toString());
            } else if (op == QLatin1String("setEveryone")) {
                if (in.value(u"everyone").type() != ValueType::Boolean) return invalid(QStringLiteral("everyone is required"));
                // The list of people is kept alongside the flag, so switching everyone off again
                // leaves the share with those individuals.
                share.set(QStringLiteral("everyone"), in.value(u"everyone"));
            } else {
                return invalid(QStringLiteral("Unknown op"));
            }
            share.set(QStringLiteral("uids"), Value(textArray(people)));
            // The time is renewed by each accepted operation, including "remove", which moves the
            // share to the top of its readers' lists.
            share.set(QStringLiteral("sharedAt"), Value(Timestamp::now()));
            // A share that admits nobody is not kept: removing the last person while everyone is
            // off deletes the document. If people remain after everyone is switched off, it is
            // stored.
            if (people.isEmpty() && !share.value(u"everyone").toBool()) removeDocument(kDefault, path);
            else putDocument(kDefault, path, share);
            // The reply is built from the local copy, so it is also right when the document has
            // just been removed: everyone false and peopleCount 0.
            return CallableReply::ok(Value(Map{{QStringLiteral("everyone"), Value(share.value(u"everyone").toBool())},
                                               {QStringLiteral("peopleCount"), Value(qint64(people.size()))},
                                               {QStringLiteral("notified"), Value(notified)}}));
        });
    }
}

}  // namespace firebase::fake
