// The cloud fake: the access rule and the document database (reads, queries, commits, transactions).
#include "fake_cloud.h"

#include <QUrlQuery>

#include <algorithm>

#include <firebase/query_definition.h>

#include "fake_cloud_internal.h"

namespace firebase::fake {

using rest::Json;
using namespace detail;

// ---- access rule -------------------------------------------------------------------------------

bool FakeCloud::dataRuled(const QString &collectionPath) {
    // For these collections the document's own fields decide who may read, so a path alone gives
    // no answer. runQuery uses this to skip its path probe and rely on checking each match.
    return collectionPath == QLatin1String("shares") || collectionPath == QLatin1String("share_links");
}

// Rules are tried in turn and the first that fits grants access; when none fits the answer is a
// refusal. data holds the stored fields, or null when the document is missing or only its path is
// known, and then the field rule cannot grant anything.
bool FakeCloud::allowed(const Caller &caller, const QString &path, bool write, const Map *data) const {
    const QStringList seg = path.split(QLatin1Char('/'));
    // The field rule serves reads only. commit asks with write set and no data, so a write to
    // these collections can pass only through a grant further down.
    if (seg.size() == 2 && dataRuled(seg[0]) && !write && data) {
        if (data->value(u"ownerId").toString() == caller.uid) return true;
        if (seg[0] == QLatin1String("shares") && data->value(u"sharedWithUserId").toString() == caller.uid) return true;
    }
    // With at least two segments required but no upper bound, this opens the caller's whole tree:
    // users/u1 itself and also users/u1/sessions/s1. The rules that ask for exactly two segments
    // cover a top-level document and nothing beneath it.
    if (seg.size() >= 2 && seg[0] == QLatin1String("users") && seg[1] == caller.uid) return true;
    if (seg.size() == 2 && seg[0] == QLatin1String("routing") && seg[1] == caller.uid) return true;
    // The webhook queue takes new events from any signed-in account and is read only by the cloud side.
    if (seg.size() == 2 && seg[0] == QLatin1String("webhook-events") && write && !caller.uid.isEmpty()) return true;
    // Prompt-library translations are cached once for every account.
    if (seg.size() == 2 && seg[0] == QLatin1String("shared_translations_v3")) return true;
    // An account without an organization gets an empty id here and must not be compared with a
    // path segment, hence the isEmpty test before the match.
    const QString org = caller.orgId();
    if (!org.isEmpty() && seg.size() >= 2 && (seg[0] == QLatin1String("organizations") || seg[0] == QLatin1String("teams")) &&
        seg[1] == org)
        return true;
    // Grants only add rights: a read-only entry does not block a later writable one for the same
    // prefix. The slash added before startsWith keeps a grant on teams/a from opening teams/ab.
    if (auto g = grants_.find(caller.uid); g != grants_.end())
        for (const auto &[prefix, canWrite] : g->second)
            if ((path == prefix || path.startsWith(prefix + QLatin1Char('/'))) && (canWrite || !write)) return true;
    return false;
}

// Entries pile up per account and none is replaced, so granting read first and write later leaves
// both, and allowed() takes whichever suffices.
void FakeCloud::grantAccess(const QString &uid, const QString &pathPrefix, bool write) { grants_[uid].emplace_back(pathPrefix, write); }

// ---- documents ---------------------------------------------------------------------------------

void FakeCloud::expireTransactions() {
    // Age is measured on the monotonic clock, the same one that stamped beganMs in documents(). A
    // transaction whose age equals the lifetime exactly is already dropped.
    const qint64 now = Clock::instance().monotonicMs();
    for (auto it = transactions_.begin(); it != transactions_.end();)
        it = now - it->second.beganMs >= kTransactionLifetimeMs ? transactions_.erase(it) : std::next(it);
}

Timestamp FakeCloud::currentReadTime() const {
    // Never before the last commit, whose time may run ahead of a virtual clock's.
    const Timestamp now = Timestamp::now();
    return lastCommit_ < now ? now : lastCommit_;
}

Timestamp FakeCloud::nextCommitTime() {
    // Server time from the App clock, strictly increasing so every commit has its own version.
    Timestamp t = Timestamp::now();
    // When the clock stands still or lies behind, the time moves one microsecond past the last
    // commit: with the last commit at 1000 and the clock at 1000 or 900, the result is 1001.
    if (!(lastCommit_ < t)) t = Timestamp::fromMicroseconds(lastCommit_.toMicroseconds() + 1);
    // Remembered as soon as it is handed out, so a commit that is refused afterwards has still
    // used up its time.
    lastCommit_ = t;
    return t;
}

// The cloud side's own way to store a document: no access rule, no precondition and no call to the
// write observer. It replaces all fields instead of merging, and the new version makes an open
// transaction that read the old one abort.
void FakeCloud::putDocument(const QString &database, const QString &path, const Map &fields) {
    auto &docs = databases_[database];
    const Timestamp t = nextCommitTime();
    std::optional<Map> before;
    // Looked up before docs[path] below, because that operator inserts a missing entry and would
    // make a new document look like an old one.
    if (auto it = docs.find(path); it != docs.end()) before = it->second.fields;
    StoredDoc &d = docs[path];
    // Only a new document gets a creation time; overwriting keeps the first one.
    if (!before) d.createTime = t;
    d.fields = fields;
    d.updateTime = t;
    // One counter serves all documents in all databases. Raising it before use keeps 0 free, which
    // transaction reads use to mean that the document was missing.
    d.version = ++version_;
}

// Hands out the fields by value, so a caller can change them and store them again with
// putDocument. An unknown database and a missing document both give nullopt, and the lookup does
// not create the database.
std::optional<Map> FakeCloud::document(const QString &database, const QString &path) const {
    auto db = databases_.find(database);
    if (db == databases_.end()) return std::nullopt;
    auto it = db->second.find(path);
    if (it == db->second.end()) return std::nullopt;
    return it->second.fields;
}

// Removing something that is not there changes no document. If the path is stored again later it
// gets a higher version than before, so a transaction that read the earlier document still notices
// the change.
void FakeCloud::removeDocument(const QString &database, const QString &path) {
    if (auto db = databases_.find(database); db != databases_.end()) db->second.erase(path);
    ++version_;
}

// The prefix is compared as plain text, not by segment: users/u1 would also match users/u10, so
// callers end it with a slash. Documents nested deeper under the prefix are included, and an empty
// prefix lists the whole database.
QStringList FakeCloud::documentPaths(const QString &database, const QString &prefix) const {
    QStringList out;
    auto db = databases_.find(database);
    if (db == databases_.end()) return out;
    for (const auto &[path, d] : db->second)
        if (prefix.isEmpty() || path.startsWith(prefix)) out << path;
    return out;
}

// Works in three stages: the transaction's reads are checked, every write is worked out against a
// staged state, and only then is anything stored. Any error answer is given before the documents
// change.
FakeCloud::Answer FakeCloud::commit(const QString &database, const Json &body, const Caller &caller) {
    const QString root = documentsRoot(database);
    auto &docs = databases_[database];
    auto writes = body.find("writes");
    // An empty array passes: it stores nothing and answers with no write results, but still takes
    // a commit time and ends the transaction it names.
    if (writes == body.end() || !writes->is_array()) return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("writes required"))};
    // Contention: a transaction whose reads changed since is aborted.
    std::optional<QString> txId;
    if (body.contains("transaction")) {
        txId = jsonText(body, "transaction");
        auto tx = transactions_.find(*txId);
        // A transaction belongs to the database it was begun in. An id that has expired, been
        // rolled back or been used by an earlier commit is no longer in the map and ends here too.
        if (tx == transactions_.end() || tx->second.database != database)
            return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid transaction."))};
        for (const auto &[path, version] : tx->second.reads) {
            auto it = docs.find(path);
            // A missing document counts as version 0, so creation (0 to 7) and deletion (7 to 0)
            // are noticed just like an update (7 to 9).
            const quint64 now = it == docs.end() ? 0 : it->second.version;
            if (now != version) {
                // An aborted transaction is gone. The client has to begin a new one and read
                // again, since a second commit with the same id is answered as invalid.
                transactions_.erase(tx);
                ++abortedCommits_;
                return {409, errorJson(409, QStringLiteral("ABORTED"), QStringLiteral("Too much contention on these documents. Please try again."))};
            }
        }
        // The transaction ends here, before the writes are validated, so it is used up even if one
        // of them is refused below.
        transactions_.erase(*txId);
    }
    // Validate everything first: a commit applies all of its writes or none.
    struct Staged {
        QString path;
        // The fields as this write found them, with earlier writes of the same commit applied;
        // nullopt if the document did not exist at that point.
        std::optional<Map> before;
        WriteOutcome outcome;
    };
    // staged has one entry per write, in request order, because the answer needs one result for
    // each. working has one entry per path, holding its latest state.
    std::vector<Staged> staged;
    // A nullopt value means that an earlier write of this commit deleted the document, while a
    // path with no entry has not been touched yet and is looked up in docs.
    std::map<QString, std::optional<Map>> working;
    // Drawn once, so that all writes of the commit carry the same update time.
    const Timestamp commitTime = nextCommitTime();
    try {
        for (const auto &w : *writes) {
            const QString path = writePath(w, root);
            const QStringList seg = path.split(QLatin1Char('/'));
            // Collections and document ids alternate, so a document path has an even number of
            // segments: users/u1 passes, users/u1/sessions names a collection and is refused.
            if (seg.size() % 2 != 0) return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid document path"))};
            // A refused prefix beats every right the caller has, including full access to the
            // caller's own tree. It is matched as plain text, not by segment.
            const bool refused = std::any_of(refusedWrites_.begin(), refusedWrites_.end(),
                                             [&](const QString &prefix) { return path.startsWith(prefix); });
            if (refused || !allowed(caller, path, true, nullptr))
                return {403, errorJson(403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions."))};
            std::optional<Map> current;
            // The staged state comes first, so a second write to the same path builds on the first
            // one's result and not on what is still stored.
            if (auto wi = working.find(path); wi != working.end())
                current = wi->second;
            else if (auto it = docs.find(path); it != docs.end())
                current = it->second.fields;
            if (auto pre = w.find("currentDocument"); pre != w.end() && pre->is_object()) {
                // Existence is judged with the earlier writes of this commit counted in: creating
                // a path twice in one commit with exists set to false fails on the second write.
                if (pre->contains("exists")) {
                    const bool mustExist = (*pre)["exists"].is_boolean() && (*pre)["exists"].get<bool>();
                    if (mustExist && !current)
                        return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("No document to update: ") + root + QLatin1Char('/') + path)};
                    if (!mustExist && current)
                        return {409, errorJson(409, QStringLiteral("ALREADY_EXISTS"), QStringLiteral("Document already exists: ") + path)};
                }
                if (pre->contains("updateTime")) {
                    auto want = Timestamp::parseRfc3339(jsonText(*pre, "updateTime"));
                    auto it = docs.find(path);
                    // A time that cannot be parsed fails the same way as a missing document or a
                    // different update time. The comparison uses docs, because working holds
                    // fields without times.
                    if (!want || it == docs.end() || !(it->second.updateTime == *want))
                        return {400, errorJson(400, QStringLiteral("FAILED_PRECONDITION"), QStringLiteral("The document was changed."))};
                }
            }
            // Existence is passed separately from the fields, since a missing document and an
            // existing empty one both arrive as an empty map.
            WriteOutcome out = applyWrite(w, current.has_value(), current.value_or(Map()), commitTime, true, root);
            for (const auto &[k, v] : out.fields)
                if (v.isTransform()) throw rest::DecodeError("sentinel stored");
            staged.push_back({path, current, out});
            working[path] = out.exists ? std::optional<Map>(out.fields) : std::nullopt;
        }
    } catch (const rest::DecodeError &e) {
        return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QString::fromUtf8(e.what()))};
    } catch (const std::exception &e) {
        return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QString::fromUtf8(e.what()))};
    }
    Json results = Json::array();
    for (auto &st : staged) {
        if (st.outcome.exists) {
            StoredDoc &d = docs[st.path];
            // docs[] has just made the entry if the document is new, and version 0 marks that. A
            // document deleted and created again within one commit therefore gets a fresh creation
            // time, while one created and then updated keeps its first.
            if (!st.before && d.version == 0) d.createTime = commitTime;
            d.fields = st.outcome.fields;
            d.updateTime = commitTime;
            d.version = ++version_;
        } else {
            docs.erase(st.path);
            ++version_;
        }
        Json result{{"updateTime", s(commitTime.toRfc3339())}};
        // Values computed by the server, if there are any, go back to the client in the result of
        // the write that asked for them.
        if (!st.outcome.transformResults.empty()) {
            Json tr = Json::array();
            for (const auto &v : st.outcome.transformResults) tr.push_back(rest::encodeValue(v, root));
            result["transformResults"] = tr;
        }
        results.push_back(result);
    }
    // Observers run after every write has been stored, so one that reads the database sees the
    // finished commit. They get copies kept in staged; for two writes to one path, the second
    // call's earlier state is the first write's result.
    if (writeObserver_)
        for (const auto &st : staged)
            writeObserver_(database, st.path, st.before, st.outcome.exists ? std::optional<Map>(st.outcome.fields) : std::nullopt);
    return {200, Json{{"writeResults", results}, {"commitTime", s(commitTime.toRfc3339())}}};
}

// Serves both plain and counting queries, which differ only in where the query sits in the body
// and in the form of the answer. Matching, access checks, sorting and limit are shared.
FakeCloud::Answer FakeCloud::runQuery(const QString &database, const QString &parent, const Json &body, const Caller &caller, bool count) {
    const QString root = documentsRoot(database);
    QueryDefinition spec;
    try {
        const Json *structured = nullptr;
        if (count) {
            auto agg = body.find("structuredAggregationQuery");
            if (agg == body.end() || !agg->contains("structuredQuery")) throw rest::DecodeError("structuredAggregationQuery required");
            structured = &(*agg)["structuredQuery"];
        } else {
            auto q = body.find("structuredQuery");
            if (q == body.end()) throw rest::DecodeError("structuredQuery required");
            structured = &*q;
        }
        spec = QueryDefinition::fromJson(*structured, parent, root);
    } catch (const rest::DecodeError &e) {
        return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QString::fromUtf8(e.what()))};
    }
    // A query may only reach documents the caller may read.
    const QString probe = (parent.isEmpty() ? QString() : parent + QLatin1Char('/')) + spec.collectionId + QStringLiteral("/probe");
    // Dropping the last segment turns shares/probe into shares for the lookup. Collection-group
    // queries have no single path to probe, so they too depend on the check of each match.
    if (!spec.allDescendants && !dataRuled(probe.section(QLatin1Char('/'), 0, -2)) && !allowed(caller, probe, false, nullptr))
        return {403, errorJson(403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions."))};
    // Holds pointers into the database instead of copies, which works because nothing is stored or
    // erased before the answer is built.
    std::vector<std::pair<QString, const StoredDoc *>> matches;
    for (const auto &[path, d] : databases_[database])
        if (spec.matches(path, d.fields)) matches.emplace_back(path, &d);
    // One unreadable match refuses the whole query instead of being filtered out. This happens
    // before the limit is applied, so a match that the limit would have cut off counts as well.
    for (const auto &[path, d] : matches)
        if (!allowed(caller, path, false, &d->fields))
            return {403, errorJson(403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions."))};
    std::sort(matches.begin(), matches.end(), [&](const auto &a, const auto &b) {
        return spec.compare(a.first, a.second->fields, b.first, b.second->fields) < 0;
    });
    // Cut only after sorting, so the first documents in query order remain. The limit also bounds
    // a count: 25 matches under a limit of 10 are counted as 10.
    if (spec.limit && matches.size() > size_t(*spec.limit)) matches.resize(size_t(*spec.limit));
    const QString readTime = currentReadTime().toRfc3339();
    if (count) {
        // The count is sent as text because the REST format carries 64-bit integers as JSON
        // strings.
        Json result{{"result", Json{{"aggregateFields", Json{{"count", Json{{"integerValue", std::to_string(matches.size())}}}}}}},
                    {"readTime", s(readTime)}};
        return {200, Json::array({result})};
    }
    Json out = Json::array();
    for (const auto &[path, d] : matches)
        out.push_back(Json{{"document", rest::encodeDocument({path, d->fields, d->createTime, d->updateTime}, root)}, {"readTime", s(readTime)}});
    // A query without matches still answers one element, holding only the read time, so the client
    // learns when the empty result was true.
    if (out.empty()) out.push_back(Json{{"readTime", s(readTime)}});
    return {200, out};
}

// Entry point of the document routes. It checks the token first, then splits a method off the
// path, drops expired transactions, parses the body and hands over to a branch below.
FakeCloud::Answer FakeCloud::documents(const QString &database, const QString &rest, const RecordedRequest &r) {
    const QString root = documentsRoot(database);
    const QString auth = QString::fromUtf8(r.headers.value("authorization"));
    // A request without a bearer token is answered 403, whereas one whose token does not verify
    // gets 401. The 7 in the next step is the length of the scheme word and its space.
    if (!auth.startsWith(QLatin1String("Bearer ")))
        return {403, errorJson(403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions."))};
    QString errorName;
    auto caller = verify(auth.mid(7), &errorName);
    if (!caller)
        return {401, errorJson(401, QStringLiteral("UNAUTHENTICATED"),
                               QStringLiteral("Request had invalid authentication credentials."))};

    static const QStringList kMethods = {QStringLiteral("commit"), QStringLiteral("batchGet"), QStringLiteral("runQuery"),
                                         QStringLiteral("runAggregationQuery"), QStringLiteral("beginTransaction"),
                                         QStringLiteral("rollback")};
    QString path = rest;
    if (path.startsWith(QLatin1Char('/'))) path = path.mid(1);
    QString method;
    const int colon = int(path.lastIndexOf(QLatin1Char(':')));
    // A colon is cut off only when a known method follows it, since document ids may contain
    // colons: users/u1:runQuery splits, users/u1/notes/a:b stays whole.
    if (colon >= 0 && kMethods.contains(path.mid(colon + 1))) {
        method = path.mid(colon + 1);
        path = path.left(colon);
    }
    // Must come before any lookup by transaction id, so that the branches below never meet one
    // that has outlived its lifetime.
    expireTransactions();
    std::optional<Json> body;
    if (r.method == "POST") {
        body = rest::parse(r.body);
        if (!body || !body->is_object()) return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid JSON payload."))};
    }
    auto &docs = databases_[database];

    if (method.isEmpty() && r.method == "GET") {
        if (path.split(QLatin1Char('/')).size() % 2 != 0)
            return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid document path"))};
        auto it = docs.find(path);
        // The stored fields go along for the field rule. For a missing document there are none, so
        // asking for an unknown share without a grant gives 403 and not 404.
        if (!allowed(*caller, path, false, it == docs.end() ? nullptr : &it->second.fields))
            return {403, errorJson(403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions."))};
        const QString tx = QUrlQuery(r.query).queryItemValue(QStringLiteral("transaction"), QUrl::FullyDecoded);
        if (!tx.isEmpty()) {
            auto t = transactions_.find(tx);
            if (t == transactions_.end()) return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid transaction."))};
            // Recorded before the 404 below, because finding nothing is also a read: if someone
            // creates the document before the commit, version 0 no longer fits and the commit
            // aborts.
            t->second.reads[path] = it == docs.end() ? 0 : it->second.version;
        }
        if (it == docs.end())
            return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Document \"") + root + QLatin1Char('/') + path + QStringLiteral("\" not found."))};
        return {200, rest::encodeDocument({path, it->second.fields, it->second.createTime, it->second.updateTime}, root)};
    }
    // Past this point the request is a POST, so body is set and the branches below may dereference
    // it.
    if (r.method != "POST" || method.isEmpty())
        return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown route"))};

    if (method == QLatin1String("commit")) return commit(database, *body, *caller);
    if (method == QLatin1String("runQuery")) return runQuery(database, path, *body, *caller, false);
    if (method == QLatin1String("runAggregationQuery")) return runQuery(database, path, *body, *caller, true);
    if (method == QLatin1String("beginTransaction")) {
        const QString id = QString::fromLatin1(randomText(24).toLatin1().toBase64());
        // At the limit the transaction that began first makes room for the new one. Its client
        // finds out at the next read or commit, which is answered as an invalid transaction.
        if (transactions_.size() >= kMaxOpenTransactions) {
            auto oldest = std::min_element(transactions_.begin(), transactions_.end(),
                                           [](const auto &a, const auto &b) { return a.second.beganMs < b.second.beganMs; });
            transactions_.erase(oldest);
        }
        // The read set starts empty and is filled by the GET branch above whenever a request names
        // this id.
        transactions_[id] = TransactionState{database, {}, Clock::instance().monotonicMs()};
        return {200, Json{{"transaction", s(id)}}};
    }
    if (method == QLatin1String("rollback")) {
        // Erasing an unknown or already finished id does nothing, so a repeated rollback succeeds
        // too.
        transactions_.erase(jsonText(*body, "transaction"));
        return {200, Json::object()};
    }
    if (method == QLatin1String("batchGet")) {
        auto names = body->find("documents");
        if (names == body->end() || !names->is_array())
            return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("documents required"))};
        Json out = Json::array();
        // Taken once, so every document in the batch reports the same read time.
        const QString readTime = currentReadTime().toRfc3339();
        for (const auto &n : *names) {
            QString p;
            try {
                p = rest::relativePath(rest::toQString(n), root);
            } catch (const rest::DecodeError &) {
                return {400, errorJson(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid document name"))};
            }
            auto it = docs.find(p);
            // One name the caller may not read refuses the whole batch, including documents
            // already added to the answer.
            if (!allowed(*caller, p, false, it == docs.end() ? nullptr : &it->second.fields))
                return {403, errorJson(403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions."))};
            // A missing document is reported by its full name instead of being left out, so the
            // answer has one element per requested name, in request order.
            if (it == docs.end())
                out.push_back(Json{{"missing", s(root + QLatin1Char('/') + p)}, {"readTime", s(readTime)}});
            else
                out.push_back(Json{{"found", rest::encodeDocument({p, it->second.fields, it->second.createTime, it->second.updateTime}, root)},
                                   {"readTime", s(readTime)}});
        }
        return {200, out};
    }
    return {404, errorJson(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Unknown route"))};
}

}  // namespace firebase::fake
