// The document database client: REST requests and the decoding of their answers.
#include "firestore.h"

#include <QUrl>

#include "auth.h"
#include "firebase_app.h"
#include "firestore_internal.h"
#include "http_client.h"
#include "local_store.h"

namespace firebase {

using http::kGet;
using http::kPost;

using rest::Json;
using namespace firestore_detail;

// Documents are named on the server by documentsRoot_ plus a relative path. The same root is put
// before paths in request bodies and handed to the decoders, so URLs and decoded paths have to
// agree on it.
QString Firestore::rootUrl() const { return app_.options().firestoreBaseUrl + QStringLiteral("/v1/") + documentsRoot_; }

// Each segment is encoded on its own so that the slashes between them stay separators: "users/a b"
// ends in "users/a%20b". Encoding the whole path at once would turn its slashes into "%2F".
QString Firestore::documentUrl(const QString &path) const {
    QStringList encoded;
    for (const auto &s : path.split(QLatin1Char('/'))) encoded << QString::fromLatin1(QUrl::toPercentEncoding(s));
    return rootUrl() + QLatin1Char('/') + encoded.join(QLatin1Char('/'));
}

// Sends one request and returns the parsed body of a 2xx answer; every other outcome leaves as an
// exception. forAccount ties the request to a given account, as the write queue needs for batches
// of an earlier sign-in; without it the account signed in at the start is used.
QCoro::Task<Json> Firestore::request(QByteArray verb, QString url, Json body, std::chrono::milliseconds timeout,
                                     bool answerNeeded, std::optional<QString> forAccount) {
    // The coroutine can outlive this object, so self is tested after the token wait, before a
    // member is touched again.
    QPointer self(this);
    if (app_.isClosing()) throw closedError();
    QNetworkRequest req = http::jsonRequest(QUrl(url));
    const QString account = forAccount.value_or(uid());
    // A request of a signed-in account goes with its token or not at all: sent without one, the
    // server's refusal would read as the rules' answer (and a queued write would be dropped).
    // A failed refresh is tried once more at once, since a token service hiccup is usually short.
    std::optional<QString> token;
    // The failure is kept apart from the token because no token and no failure is a valid outcome:
    // the request then goes out without an Authorization header.
    std::optional<QString> tokenFailure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            token = co_await app_.auth().tokenForAccount(account);
            tokenFailure.reset();
        } catch (const std::exception &e) {
            tokenFailure = QString::fromUtf8(e.what());
        }
        if (!self) throw FirestoreException(kUnavailable, QStringLiteral("The database was closed."));
        if (app_.isClosing()) throw closedError();
        // A second attempt makes sense only while the same account is signed in; after a switch
        // the failure is final.
        if (!tokenFailure || uid() != account) break;
    }
    // The two failures carry different codes: a changed account gives "unauthenticated", while a
    // token that could not be fetched counts as the service being unavailable.
    if (tokenFailure) {
        if (uid() != account)
            throw FirestoreException(QStringLiteral("unauthenticated"),
                                     QStringLiteral("The account this request was made for is no longer signed in."));
        throw FirestoreException(kUnavailable, QStringLiteral("No token could be had for the request: ") + *tokenFailure);
    }
    if (token) req.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    // A null body means no payload at all, which is what the GET callers pass.
    const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    const http::Response r = co_await http::send(app_.network(), req, verb, payload, timeout);
    // Tested before the transport failure, so that shutting down is reported as closing and not as
    // a network problem. From here on only the response and local values are used, so self needs
    // no further test.
    if (r.closed) throw closedError();
    if (r.transportFailed())
        throw FirestoreException(kUnavailable, r.timedOut ? QStringLiteral("The request timed out.")
                                                          : QStringLiteral("The service is currently unavailable."));
    auto json = rest::parse(r.body);
    if (r.status < 200 || r.status >= 300) {
        // Fallbacks for an answer without a readable error object: a bare 404 gives the message
        // "HTTP 404" and the code derived from that status.
        QString code = codeFromHttpStatus(r.status);
        QString message = QStringLiteral("HTTP %1").arg(r.status);
        const Json *err = nullptr;
        // List-style endpoints wrap their error in an array, as in [{"error": {...}}]; the first
        // element is unwrapped so both shapes are read alike below.
        if (json && json->is_array() && !json->empty() && (*json)[0].is_object()) json = (*json)[0];
        if (json && json->is_object() && json->contains("error") && (*json)["error"].is_object()) err = &(*json)["error"];
        if (err) {
            // The status in the body is more exact than the HTTP number: 409, for one, stands for
            // both ABORTED and ALREADY_EXISTS, and runTransaction retries on "aborted".
            if (auto s = err->find("status"); s != err->end() && s->is_string()) code = codeFromStatus(QString::fromStdString(s->get<std::string>()));
            if (auto m = err->find("message"); m != err->end() && m->is_string()) message = QString::fromStdString(m->get<std::string>());
        }
        throw FirestoreException(code, message);
    }
    if (!json) {
        // A commit passes answerNeeded = false: the 2xx status already says the writes were
        // accepted, so an unreadable body must not make them look failed.
        if (!answerNeeded) co_return Json();
        throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed answer from the database service."));
    }
    co_return *json;
}

// Turns "not-found" into an empty result, so a caller can tell a missing document from a failed
// read. A decoding error is rethrown as "internal" inside the outer try and passes through its
// handler unchanged.
QCoro::Task<std::optional<rest::RemoteDocument>> Firestore::fetchDocument(QString path, std::chrono::milliseconds timeout) {
    try {
        const QString url = documentUrl(path);
        const Json none;
        const Json j = co_await request(kGet, url, none, timeout);
        try {
            auto doc = rest::decodeDocument(j, documentsRoot_);
            // Guards the caller against taking the contents of one document for those of another
            // path.
            if (doc.path != path) throw rest::DecodeError("another document was returned");
            co_return doc;
        } catch (const rest::DecodeError &e) {
            throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed document from the server: ") + QString::fromUtf8(e.what()));
        }
    } catch (const FirestoreException &e) {
        if (e.code() == QLatin1String("not-found")) co_return std::nullopt;
        throw;
    }
}

QCoro::Task<std::vector<rest::RemoteDocument>> Firestore::fetchQuery(QueryDefinition spec, std::chrono::milliseconds timeout) {
    // The query runs below its parent document, or below the root for an empty parentPath:
    // "rooms/1" gives ".../rooms/1:runQuery".
    const QString url = (spec.parentPath.isEmpty() ? rootUrl() : documentUrl(spec.parentPath)) + QStringLiteral(":runQuery");
    const Json body{{"structuredQuery", spec.toJson(documentsRoot_)}};
    const Json answer = co_await request(kPost, url, body, timeout);
    std::vector<rest::RemoteDocument> docs;
    try {
        if (!answer.is_array()) throw rest::DecodeError("runQuery answers a list");
        for (const auto &item : answer) {
            if (!item.is_object()) throw rest::DecodeError("bad runQuery item");
            // Items without a document, such as one that carries just a read time, are skipped, so
            // a query with no matches returns an empty vector. The server's order is kept.
            if (auto d = item.find("document"); d != item.end()) {
                auto doc = rest::decodeDocument(*d, documentsRoot_);
                if (!spec.inScope(doc.path)) throw rest::DecodeError("document outside the query");
                docs.push_back(std::move(doc));
            }
        }
    } catch (const rest::DecodeError &e) {
        throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed query answer: ") + QString::fromUtf8(e.what()));
    }
    co_return docs;
}

// Reads the given documents again in one batchGet and puts the result into the local store.
// Transactions and the write queue call it after a commit.
QCoro::Task<void> Firestore::refreshPaths(std::vector<QString> paths) {
    if (paths.empty()) co_return;
    QPointer self(this);
    Json names = Json::array();
    for (const auto &p : paths) names.push_back((documentsRoot_ + QLatin1Char('/') + p).toStdString());
    const Json body{{"documents", names}};
    const QString url = rootUrl() + QStringLiteral(":batchGet");
    const Json answer = co_await request(kPost, url, body, app_.options().requestTimeout);
    // Changes are collected first and applied together at the end, so one malformed item rejects
    // the whole answer and leaves the store as it was.
    std::vector<LocalStore::RemoteChange> changes;
    try {
        if (!answer.is_array()) throw rest::DecodeError("batchGet answers a list");
        for (const auto &item : answer) {
            if (!item.is_object()) throw rest::DecodeError("bad batchGet item");
            if (auto f = item.find("found"); f != item.end()) {
                auto doc = rest::decodeDocument(*f, documentsRoot_);
                QString path = doc.path;
                changes.push_back({std::move(path), std::move(doc)});
            } else if (auto m = item.find("missing"); m != item.end()) {
                // When the server found it missing: a document written after that stays.
                std::optional<Timestamp> readTime;
                // The read time is optional, but one that is present and cannot be parsed is an
                // error: without it the store could not compare the deletion with later writes.
                if (auto t = item.find("readTime"); t != item.end()) {
                    readTime = Timestamp::parseRfc3339(rest::toQString(*t));
                    if (!readTime) throw rest::DecodeError("bad readTime");
                }
                changes.push_back({rest::relativePath(rest::toQString(*m), documentsRoot_), std::nullopt, readTime});
            }
        }
    } catch (const rest::DecodeError &e) {
        throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed batchGet answer: ") + QString::fromUtf8(e.what()));
    }
    // The store belongs to this object, which may have gone during the request; the answer is then
    // dropped without an error.
    if (!self) co_return;
    store_->applyRemote(changes);
}

}  // namespace firebase
