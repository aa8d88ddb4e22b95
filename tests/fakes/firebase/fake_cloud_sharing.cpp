// The cloud fake: the development cloud's sharing functions over shares, share links and the
// owners' session documents.
#include "fake_cloud.h"

#include <QDateTime>
#include <QUuid>

#include "fake_cloud_internal.h"

namespace firebase::fake {

using namespace detail;

namespace {

// Each callable below returns this before it touches r.caller, which is empty for a signed-out
// request. The shared helpers that read caller->uid rely on that check having been made.
CallableReply unauthenticated() { return CallableReply::error(QStringLiteral("UNAUTHENTICATED"), QStringLiteral("Sign in first.")); }
CallableReply invalid(const QString &message) { return CallableReply::error(QStringLiteral("INVALID_ARGUMENT"), message); }

// A client-named id: non-empty text without "/" (it becomes a document path segment).
bool plainId(const Value &v) {
    // The slash test matters most: an id such as "a/b" pasted into "shares/" + id would add a path
    // segment and name a different place. Check ids from a request here before building a path
    // from them. The size limit counts UTF-16 units, and exactly 1500 still passes.
    return v.isString() && !v.toString().isEmpty() && !v.toString().contains(QLatin1Char('/')) && v.toString().size() <= 1500;
}

// Id128 is the UUID as 32 hex digits without braces or dashes, and the first 20 are kept. The
// result has no "/", so it passes plainId when a client sends it back.
QString newId() { return QUuid::createUuid().toString(QUuid::Id128).left(20); }

// Timestamps as milliseconds since the epoch, at every depth (the functions' answer form).
Value toAnswerForm(const Value &v) {
    // Timestamps are tested first, and the recursion below reaches those inside maps and arrays:
    // {a: [timestamp]} becomes {a: [milliseconds]}. Other scalars fall through to the end and come
    // back unchanged.
    if (auto t = v.toTimestamp()) return Value(t->toMilliseconds());
    if (v.isMap()) {
        Map out;
        for (const auto &[key, inner] : v.map()) out.set(key, toAnswerForm(inner));
        return Value(std::move(out));
    }
    if (v.isArray()) {
        Array out;
        for (const Value &inner : v.array()) out.push_back(toAnswerForm(inner));
        return Value(std::move(out));
    }
    return v;
}

}  // namespace

void FakeCloud::setShareHosts(QString webAppOrigin, QString publicHost, QString publicHostEu) {
    shareWebAppOrigin_ = std::move(webAppOrigin);
    sharePublicHost_ = std::move(publicHost);
    sharePublicHostEu_ = std::move(publicHostEu);
}

// Registers every sharing callable. The helper lambdas are locals, so the callables capture them
// by value to keep them after this method returns. They also hold this, so the object must stay at
// its address for as long as the callables can run. Links and shares live in the default database,
// and only session, topic and user documents are looked up by the owner's region.
void FakeCloud::installSharingFunctions() {
    const QString kDefault = QStringLiteral("(default)");
    // The database of a user's own tree, by the region recorded at sign-up.
    auto treeOf = [this, kDefault](const QString &uid) {
        // Routing documents are read from the default database for every user, since the region
        // must be known before the right tree can be chosen. Only the exact text "eu" selects the
        // other database; a missing document or another region means the default one.
        const auto routing = document(kDefault, QStringLiteral("routing/") + uid);
        return routing && routing->value(u"region").toString() == QLatin1String("eu") ? QStringLiteral("rozi-eu") : kDefault;
    };
    auto regionOf = [this, kDefault](const QString &uid) {
        const auto routing = document(kDefault, QStringLiteral("routing/") + uid);
        const QString region = routing ? routing->value(u"region").toString() : QString();
        // A user with no recorded region counts as "us", which agrees with treeOf falling back to
        // the default database.
        return region.isEmpty() ? QStringLiteral("us") : region;
    };
    auto nameOf = [this, treeOf](const QString &uid) {
        // Sources are tried in order until one gives text: the account's display name, the user
        // document, the part of the email before "@", then "Someone". A link's ownerName is
        // therefore never empty.
        QString name = displayNameOf(uid);
        if (name.isEmpty()) {
            const auto user = document(treeOf(uid), QStringLiteral("users/") + uid);
            // displayName is read only when name is not a string. A name that is an empty string
            // skips displayName and goes on to the email.
            if (user) name = user->value(u"name").isString() ? user->value(u"name").toString() : user->value(u"displayName").toString();
        }
        if (name.isEmpty()) {
            auto it = users_.find(uid);
            if (it != users_.end()) name = it->second.email.section(QLatin1Char('@'), 0, 0);
        }
        return name.isEmpty() ? QStringLiteral("Someone") : name;
    };
    auto emailOf = [this](const QString &uid) {
        auto it = users_.find(uid);
        return it == users_.end() ? QString() : it->second.email;
    };
    // The caller's own session or topic named by the request, or an error.
    auto ownTarget = [this, treeOf](const Caller &caller, const Map &in) -> std::optional<CallableReply> {
        const QString type = in.value(u"type").toString();
        if (type != QLatin1String("session") && type != QLatin1String("topic")) return invalid(QStringLiteral("type must be session or topic"));
        if (!plainId(in.value(u"targetId"))) return invalid(QStringLiteral("targetId is required"));
        const QString collection = type == QLatin1String("session") ? QStringLiteral("/sessions/") : QStringLiteral("/topics/");
        // The path is built under the caller's own uid, so a target that belongs to someone else
        // gives the same NOT_FOUND as one that does not exist.
        if (!document(treeOf(caller.uid), QStringLiteral("users/") + caller.uid + collection + in.value(u"targetId").toString()))
            return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("Resource not found"));
        return std::nullopt;
    };

    // Each function is registered twice with the same body, for example createShareLink in
    // us-central1 and createShareLinkEU in europe-west3. The region called does not choose the
    // data: databases and the stored ownerRegion follow the owner's routing document, so either
    // copy gives the same result.
    for (const auto &[region, suffix] : {std::pair{QStringLiteral("us-central1"), QString()},
                                         std::pair{QStringLiteral("europe-west3"), QStringLiteral("EU")}}) {
        setCallable(region, QStringLiteral("createShareLink") + suffix,
                    [this, ownTarget, nameOf, emailOf, regionOf, kDefault](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const Map in = r.data.map();
            if (auto refused = ownTarget(*r.caller, in)) return *refused;
            const QString method = in.value(u"shareMethod").toString();
            if (method != QLatin1String("link") && method != QLatin1String("email")) return invalid(QStringLiteral("shareMethod must be link or email"));
            // Trimmed and lowercased because usableLink later compares this stored text with the
            // opener's email after treating that the same way. If one side changed alone, invited
            // accounts would be refused.
            const QString recipient = in.value(u"recipientEmail").toString().trimmed().toLower();
            // The address is checked only for the email method. With "link" a recipientEmail in
            // the request is ignored and not stored.
            if (method == QLatin1String("email") && (!recipient.contains(QLatin1Char('@')) || recipient.size() > 320))
                return invalid(QStringLiteral("Invalid email address"));
            const QString id = newId();
            const QString title = in.value(u"targetTitle").isString() ? in.value(u"targetTitle").toString() : QString();
            // Names, title and email are copied in when the link is made, so later changes to the
            // account do not alter it. The null usedBy marks the link as unused until
            // accessShareLink fills it in. An empty title stays empty in targetTitle but becomes
            // "Untitled" in meta, which is the copy that openers are shown.
            Map link{{QStringLiteral("ownerId"), Value(r.caller->uid)},
                     {QStringLiteral("type"), in.value(u"type")},
                     {QStringLiteral("targetId"), in.value(u"targetId")},
                     {QStringLiteral("targetTitle"), Value(title)},
                     {QStringLiteral("ownerName"), Value(nameOf(r.caller->uid))},
                     {QStringLiteral("meta"), Value(Map{{QStringLiteral("title"), Value(title.isEmpty() ? QStringLiteral("Untitled") : title)},
                                                        {QStringLiteral("ownerName"), Value(nameOf(r.caller->uid))},
                                                        {QStringLiteral("ownerEmail"), Value(emailOf(r.caller->uid))}})},
                     {QStringLiteral("active"), Value(true)},
                     {QStringLiteral("createdAt"), Value(Timestamp::now())},
                     {QStringLiteral("usedBy"), Value()},
                     {QStringLiteral("usedByEmail"), Value()},
                     {QStringLiteral("visibility"), Value("invite")},
                     {QStringLiteral("shareMethod"), Value(method)},
                     {QStringLiteral("ownerRegion"), Value(regionOf(r.caller->uid))}};
            if (method == QLatin1String("email")) link.set(QStringLiteral("recipientEmail"), Value(recipient));
            // Stored before the invitation hook runs, so a hook that opens the link straight away
            // finds it.
            putDocument(kDefault, QStringLiteral("share_links/") + id, link);
            const QString url = shareWebAppOrigin_ + QStringLiteral("/shared/") + id;
            if (method == QLatin1String("email") && invitationHook_) invitationHook_(recipient, url);
            Map answer{{QStringLiteral("success"), Value(true)}, {QStringLiteral("shareUrl"), Value(url)}};
            // The token is the same id that ends shareUrl and that the opening functions expect as
            // linkId.
            if (method == QLatin1String("link")) answer.set(QStringLiteral("token"), Value(id));
            return CallableReply::ok(Value(std::move(answer)));
        });
        setCallable(region, QStringLiteral("createPublicShareLink") + suffix,
                    [this, ownTarget, nameOf, emailOf, regionOf, treeOf, kDefault](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const Map in = r.data.map();
            // Checked before ownTarget, which would also accept a topic.
            if (in.value(u"type").toString() != QLatin1String("session")) return invalid(QStringLiteral("Only sessions have public links"));
            if (auto refused = ownTarget(*r.caller, in)) return *refused;
            const Map scope = in.value(u"scope").map();
            bool any = false;
            // At least one flag must be true. An empty scope, or one whose flags are all false,
            // leaves any at false and is refused.
            for (const auto &[key, flag] : scope) any = any || flag.toBool();
            if (!any) return invalid(QStringLiteral("Select at least one thing to share"));
            // This is the path ownTarget has just found a document at, which is why session is
            // dereferenced below without a check. Keep the two paths the same if either changes.
            const auto session = document(treeOf(r.caller->uid), QStringLiteral("users/") + r.caller->uid + QStringLiteral("/sessions/") +
                                                                      in.value(u"targetId").toString());
            // Applies only when the scope includes the recap; other scopes do not need one. A
            // recap made of spaces alone counts as missing.
            if (scope.value(u"recap").toBool() && session->value(u"recap").toString().trimmed().isEmpty())
                return CallableReply::error(QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("A recap is required before sharing"));
            const Value days = in.value(u"expiresInDays");
            // Leaving the value out means a link with no expiry. Otherwise it must be an integer
            // from 1 to 365 inclusive: 1 and 365 pass, while 0, 366 and 1.5 are refused.
            if (!days.isNull() && (!days.isInteger() || days.toInteger() < 1 || days.toInteger() > 365))
                return invalid(QStringLiteral("expiresInDays must be a whole number of days"));
            const QString id = newId();
            const QString title = in.value(u"targetTitle").toString();
            const QString ownerRegion = regionOf(r.caller->uid);
            // The "public" visibility makes usableLink turn this link away, so it cannot be
            // validated or claimed like an invitation. It therefore carries no usedBy fields, and
            // has the scope and a view count instead.
            Map link{{QStringLiteral("ownerId"), Value(r.caller->uid)},
                     {QStringLiteral("type"), Value("session")},
                     {QStringLiteral("targetId"), in.value(u"targetId")},
                     {QStringLiteral("meta"), Value(Map{{QStringLiteral("title"), Value(title.isEmpty() ? QStringLiteral("Untitled") : title)},
                                                        {QStringLiteral("ownerName"), Value(nameOf(r.caller->uid))},
                                                        {QStringLiteral("ownerEmail"), Value(emailOf(r.caller->uid))}})},
                     {QStringLiteral("active"), Value(true)},
                     {QStringLiteral("createdAt"), Value(Timestamp::now())},
                     {QStringLiteral("visibility"), Value("public")},
                     {QStringLiteral("scope"), Value(scope)},
                     {QStringLiteral("viewCount"), Value(0)},
                     {QStringLiteral("shareMethod"), Value("link")},
                     {QStringLiteral("ownerRegion"), Value(ownerRegion)}};
            Map answer{{QStringLiteral("linkId"), Value(id)}};
            // The host follows the owner's region and not the region of the function called, so an
            // "eu" owner who calls the us-central1 copy still gets the EU host.
            const QString host = ownerRegion == QLatin1String("eu") ? sharePublicHostEu_ : sharePublicHost_;
            answer.set(QStringLiteral("shareUrl"), Value(QStringLiteral("https://") + host + QStringLiteral("/s/") + id));
            if (!days.isNull()) {
                // Converted to UTC before the days are added, so each day is exactly 24 hours with
                // no daylight saving shift: 7 days from 1 March 10:00 is 8 March 10:00. The same
                // moment goes into the link as a timestamp and into the answer as ISO text, not as
                // milliseconds.
                const QDateTime expires = Clock::instance().now().toUTC().addDays(days.toInteger());
                link.set(QStringLiteral("expiresAt"), Value(Timestamp::fromDateTime(expires)));
                answer.set(QStringLiteral("expiresAt"), Value(expires.toString(Qt::ISODateWithMs)));
            }
            // Written after the expiry block, since the stored copy would otherwise lack
            // expiresAt.
            putDocument(kDefault, QStringLiteral("share_links/") + id, link);
            return CallableReply::ok(Value(std::move(answer)));
        });
        setCallable(region, QStringLiteral("revokeShare") + suffix, [this, kDefault](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const Value id = r.data.map().value(u"shareId");
            if (!plainId(id)) return invalid(QStringLiteral("shareId is required"));
            std::optional<Map> share = document(kDefault, QStringLiteral("shares/") + id.toString());
            // Only the owner can revoke. Another user's share is answered just like an unknown id,
            // so the reply does not reveal that it exists.
            if (!share || share->value(u"ownerId").toString() != r.caller->uid)
                return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("Resource not found"));
            // The share is switched off, not deleted. getSharedSessions skips inactive shares, so
            // the session leaves the other user's list at the next request.
            share->set(QStringLiteral("active"), Value(false));
            share->set(QStringLiteral("revokedAt"), Value(Timestamp::now()));
            putDocument(kDefault, QStringLiteral("shares/") + id.toString(), *share);
            return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}}));
        });
        setCallable(region, QStringLiteral("revokeShareLink") + suffix, [this, kDefault](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const Value id = r.data.map().value(u"linkId");
            if (!plainId(id)) return invalid(QStringLiteral("linkId is required"));
            std::optional<Map> link = document(kDefault, QStringLiteral("share_links/") + id.toString());
            if (!link || link->value(u"ownerId").toString() != r.caller->uid)
                return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("Resource not found"));
            // An inactive link is refused by usableLink from here on, but shares already made from
            // it are separate documents and need the loop below.
            link->set(QStringLiteral("active"), Value(false));
            link->set(QStringLiteral("revokedAt"), Value(Timestamp::now()));
            putDocument(kDefault, QStringLiteral("share_links/") + id.toString(), *link);
            // Access that came through the link ends with it.
            for (const QString &path : documentPaths(kDefault, QStringLiteral("shares/"))) {
                Map share = *document(kDefault, path);
                // Shares are matched by the linkId that accessShareLink stored in them, so access
                // granted through another link stays. Those already inactive are not written
                // again.
                if (share.value(u"linkId").toString() != id.toString() || !share.value(u"active").toBool()) continue;
                share.set(QStringLiteral("active"), Value(false));
                putDocument(kDefault, path, share);
            }
            return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}}));
        });
        // The usable single-use link named by the request, or the refusal the opener sees.
        auto usableLink = [this, emailOf, kDefault](const CallableRequest &r, Map *out) -> std::optional<CallableReply> {
            const Value id = r.data.map().value(u"linkId");
            if (!plainId(id)) return invalid(QStringLiteral("linkId is required"));
            const auto link = document(kDefault, QStringLiteral("share_links/") + id.toString());
            // Unknown, revoked and public links share one answer, so the opener cannot tell which
            // case it was.
            if (!link || !link->value(u"active").toBool() || link->value(u"visibility").toString() == QLatin1String("public"))
                return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("Share link not found"));
            // An invitation opens only for its owner and the account of the invited address; to
            // anyone else it is as unknown as a wrong id.
            const bool owner = link->value(u"ownerId").toString() == r.caller->uid;
            // The stored recipientEmail was trimmed and lowercased by createShareLink, so only the
            // account's email needs that here. This comes before the expiry and use checks, whose
            // different errors would tell an outsider that the invitation exists.
            if (!owner && link->value(u"shareMethod").toString() == QLatin1String("email") &&
                emailOf(r.caller->uid).trimmed().toLower() != link->value(u"recipientEmail").toString())
                return CallableReply::error(QStringLiteral("NOT_FOUND"), QStringLiteral("Share link not found"));
            // A link without expiresAt passes. The comparison is strict, so a link is still usable
            // at the exact moment it expires.
            if (auto expires = link->value(u"expiresAt").toTimestamp(); expires && *expires < Timestamp::now())
                return CallableReply::error(QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("Share link expired"));
            // The account that used the link may open it again; a different one is refused. For a
            // first opening usedBy is null and reads as empty text.
            const QString usedBy = link->value(u"usedBy").toString();
            if (!usedBy.isEmpty() && usedBy != r.caller->uid)
                return CallableReply::error(QStringLiteral("ALREADY_EXISTS"), QStringLiteral("Share link has already been used"));
            *out = *link;
            return std::nullopt;
        };
        // Looks without claiming: nothing is written, so a link can be previewed any number of
        // times and stays unused until accessShareLink is called.
        setCallable(region, QStringLiteral("validateShareLink") + suffix, [usableLink](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            Map link;
            if (auto refused = usableLink(r, &link)) return *refused;
            const Map meta = link.value(u"meta").map();
            // True for the owner and for the account that has already used the link. usableLink
            // has refused callers when someone else used it, so false here means the link is still
            // unclaimed.
            const bool has = link.value(u"ownerId").toString() == r.caller->uid || link.value(u"usedBy").toString() == r.caller->uid;
            return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)},
                                               {QStringLiteral("linkId"), r.data.map().value(u"linkId")},
                                               {QStringLiteral("type"), link.value(u"type")},
                                               {QStringLiteral("targetId"), link.value(u"targetId")},
                                               {QStringLiteral("targetTitle"), meta.value(u"title")},
                                               {QStringLiteral("ownerName"), meta.value(u"ownerName")},
                                               {QStringLiteral("ownerEmail"), meta.value(u"ownerEmail")},
                                               {QStringLiteral("alreadyHasAccess"), Value(has)}}));
        });
        setCallable(region, QStringLiteral("accessShareLink") + suffix, [this, usableLink, emailOf, kDefault](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            Map link;
            if (auto refused = usableLink(r, &link)) return *refused;
            const QString linkId = r.data.map().value(u"linkId").toString();
            // Returns before usedBy is written, so owners who try their own link do not use it up
            // and get no share of their own session or topic.
            if (link.value(u"ownerId").toString() == r.caller->uid)
                return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}}));
            // Only the first opening claims the link and creates a share. When usedBy is already
            // set, usableLink has made sure it names this caller, so a repeated call just answers
            // success and adds no second share.
            if (link.value(u"usedBy").isNull() || link.value(u"usedBy").toString().isEmpty()) {
                link.set(QStringLiteral("usedBy"), Value(r.caller->uid));
                link.set(QStringLiteral("usedByEmail"), Value(emailOf(r.caller->uid)));
                link.set(QStringLiteral("usedAt"), Value(Timestamp::now()));
                // link is the full copy from usableLink with the three used fields added, so
                // writing it back keeps the other fields.
                putDocument(kDefault, QStringLiteral("share_links/") + linkId, link);
                const Map meta = link.value(u"meta").map();
                // The share points to the target by owner and id and holds no copy of its content,
                // so readers see the session as it is now. The linkId is what lets revokeShareLink
                // find this share again. The owner's email is left out of its meta.
                putDocument(kDefault, QStringLiteral("shares/") + newId(),
                            Map{{QStringLiteral("ownerId"), link.value(u"ownerId")},
                                {QStringLiteral("sharedWithUserId"), Value(r.caller->uid)},
                                {QStringLiteral("sharedWithEmail"), Value(emailOf(r.caller->uid))},
                                {QStringLiteral("type"), link.value(u"type")},
                                {QStringLiteral("targetId"), link.value(u"targetId")},
                                {QStringLiteral("meta"), Value(Map{{QStringLiteral("title"), meta.value(u"title")},
                                                                   {QStringLiteral("ownerName"), meta.value(u"ownerName")}})},
                                {QStringLiteral("active"), Value(true)},
                                {QStringLiteral("createdAt"), Value(Timestamp::now())},
                                {QStringLiteral("viaShareLink"), Value(true)},
                                {QStringLiteral("linkId"), Value(linkId)}});
            }
            return CallableReply::ok(Value(Map{{QStringLiteral("success"), Value(true)}}));
        });
        setCallable(region, QStringLiteral("getSharedSessions") + suffix, [this, treeOf, kDefault](const CallableRequest &r) {
            if (!r.caller) return unauthenticated();
            const Value limit = r.data.map().value(u"limit");
            // A missing, non-integer, zero or negative limit gives 100, and larger ones are cut to
            // 500: 20 stays 20, 0 becomes 100 and 900 becomes 500.
            const qint64 most = limit.isInteger() && limit.toInteger() > 0 ? std::min<qint64>(limit.toInteger(), 500) : 100;
            // A request naming one session (the App's hydration of a shared session) gets only that one.
            const Value wantedSession = r.data.map().value(u"sessionId");
            const Value wantedOwner = r.data.map().value(u"ownerId");
            // A null id means no filter on that field, and either filter can be given without the
            // other. Ids that are present must be well formed, even though they are only compared
            // here.
            if (!wantedSession.isNull() && !plainId(wantedSession)) return invalid(QStringLiteral("sessionId must be a document id"));
            if (!wantedOwner.isNull() && !plainId(wantedOwner)) return invalid(QStringLiteral("ownerId must be a document id"));
            Array items;
            // Holds "owner/session" keys. The same session can reach a user through several
            // shares, and it should be listed once. The owner is part of the key because session
            // ids belong to each owner's own tree.
            QStringList seen;
            for (const QString &path : documentPaths(kDefault, QStringLiteral("shares/"))) {
                const Map share = *document(kDefault, path);
                // Only active session shares made out to the caller count, so topic shares are not
                // listed here.
                if (share.value(u"sharedWithUserId").toString() != r.caller->uid || !share.value(u"active").toBool() ||
                    share.value(u"type").toString() != QLatin1String("session"))
                    continue;
                const QString owner = share.value(u"ownerId").toString();
                const QString sessionId = share.value(u"targetId").toString();
                if ((!wantedSession.isNull() && sessionId != wantedSession.toString()) || (!wantedOwner.isNull() && owner != wantedOwner.toString()))
                    continue;
                if (seen.contains(owner + QLatin1Char('/') + sessionId) || qint64(items.size()) >= most) continue;
                // Read from the owner's database, not the caller's: a default-region user who was
                // given a session by an "eu" owner has it loaded from the EU tree.
                const auto session = document(treeOf(owner), QStringLiteral("users/") + owner + QStringLiteral("/sessions/") + sessionId);
                // A share can outlast its session. Such a share is skipped before seen and items
                // change, so it takes no place within the limit.
                if (!session) continue;
                seen << owner + QLatin1Char('/') + sessionId;
                // The session goes through toAnswerForm because its timestamps, at any depth, must
                // leave as milliseconds. When several shares name one session, shareMeta comes
                // from the first of them that was reached.
                items.push_back(Value(Map{{QStringLiteral("sessionId"), Value(sessionId)},
                                          {QStringLiteral("ownerId"), Value(owner)},
                                          {QStringLiteral("data"), toAnswerForm(Value(*session))},
                                          {QStringLiteral("shareMeta"), share.value(u"meta")}}));
            }
            return CallableReply::ok(Value(Map{{QStringLiteral("sessions"), Value(std::move(items))}, {QStringLiteral("partial"), Value(false)}}));
        });
    }
}

}  // namespace firebase::fake
