// The document database client: transactions (reads on the server, one atomic commit, retries on contention).
#include "firestore.h"

#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>

#include "firebase_app.h"
#include "firestore_internal.h"
#include "http_client.h"
#include "runtime/clock.h"

namespace firebase {

using http::kGet;
using http::kPost;

using rest::Json;
using namespace firestore_detail;

// Reads through the server under this transaction's id. A read after a buffered write is refused,
// since the writes reach the server only at commit and the read could not see them.
QCoro::Task<DocumentSnapshot> Transaction::get(DocumentReference ref) {
    if (!writes_.empty())
        throw FirestoreException(QStringLiteral("invalid-argument"),
                                 QStringLiteral("Transactions require all reads to be executed before all writes."));
    const QString path = ref.path();
    const DocumentSnapshot snap = co_await firestore_->transactionGet(id_, path);
    co_return snap;
}
// Like the three methods below, this only adds to writes_; nothing is sent until runTransaction
// commits after the body has finished. Returning *this allows chained calls.
Transaction &Transaction::set(const DocumentReference &ref, Map data, SetOptions options) {
    writes_.set(ref, data, options);
    return *this;
}
Transaction &Transaction::create(const DocumentReference &ref, Map data) {
    writes_.create(ref, data);
    return *this;
}
Transaction &Transaction::update(const DocumentReference &ref, Map fields) {
    writes_.update(ref, fields);
    return *this;
}
Transaction &Transaction::deleteDocument(const DocumentReference &ref) {
    writes_.deleteDocument(ref);
    return *this;
}

// Reads one document as part of the transaction. A missing document is a normal result: the
// snapshot keeps its path and data_ stays unset.
QCoro::Task<DocumentSnapshot> Firestore::transactionGet(QString transactionId, QString path) {
    checkDocumentPath(path);
    // The id is encoded because it is base64 text, whose "+", "/" and "=" could be misread in a
    // query string.
    const QString url = documentUrl(path) + QStringLiteral("?transaction=") + QString::fromLatin1(QUrl::toPercentEncoding(transactionId));
    DocumentSnapshot snap;
    snap.firestore_ = this;
    snap.path_ = path;
    try {
        const Json none;
        const Json j = co_await request(kGet, url, none, app_.options().requestTimeout);
        try {
            snap.data_ = std::make_shared<const Map>(rest::decodeDocument(j, documentsRoot_).fields);
        } catch (const rest::DecodeError &e) {
            throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed document: ") + QString::fromUtf8(e.what()));
        }
    } catch (const FirestoreException &e) {
        // Only "not-found" is absorbed; a failed or malformed read ends the body, so it never
        // decides on data it did not get.
        if (e.code() != QLatin1String("not-found")) throw;
    }
    co_return snap;
}

// Begins a transaction, runs body, then commits the buffered writes with the transaction's id. On
// contention everything starts over with a new transaction, so body may run several times and
// should have no lasting side effects of its own.
QCoro::Task<void> Firestore::runTransaction(std::function<QCoro::Task<void>(Transaction &)> body, int maxAttempts) {
    QPointer self(this);
    std::optional<FirestoreException> last;
    std::chrono::milliseconds backoff(100);
    // A maxAttempts of zero or less still gives one attempt.
    for (int attempt = 1; attempt <= std::max(1, maxAttempts); ++attempt) {
        const Json beginBody{{"options", Json{{"readWrite", Json::object()}}}};
        const QString beginUrl = rootUrl() + QStringLiteral(":beginTransaction");
        // Outside the try blocks below, so a failure to begin goes straight to the caller and is
        // not retried.
        const Json begun = co_await request(kPost, beginUrl, beginBody, app_.options().requestTimeout);
        if (!self) throw FirestoreException(QStringLiteral("cancelled"), QStringLiteral("The database was closed."));
        if (!begun.is_object() || !begun.contains("transaction") || !begun["transaction"].is_string())
            throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed transaction answer."));
        Transaction tx(this, rest::toQString(begun["transaction"]));
        try {
            co_await body(tx);
        } catch (...) {
            // A co_await is not allowed inside a catch handler, so the rollback runs as a separate
            // task that nobody waits for. It captures nothing and takes its values as parameters,
            // which are copied into the coroutine and outlive the lambda. Its own errors are
            // swallowed so that the body's exception is the one reported.
            auto rollback = [](QPointer<Firestore> fs, QString url, Json b) -> QCoro::Task<void> {
                try {
                    const std::chrono::milliseconds timeout(10'000);
                    if (fs) co_await fs->request(kPost, url, b, timeout);
                } catch (const std::exception &) {
                }
            };
            const Json rollbackBody{{"transaction", tx.id_.toStdString()}};
            if (self) rollback(self, rootUrl() + QStringLiteral(":rollback"), rollbackBody);
            throw;
        }
        if (!self) throw FirestoreException(QStringLiteral("cancelled"), QStringLiteral("The database was closed."));
        std::vector<QString> paths;
        // Remembered for the refresh after the commit, which reads the same documents back.
        for (const auto &w : tx.writes_.json()) paths.push_back(writePath(w, documentsRoot_));
        try {
            const Json commitBody{{"writes", tx.writes_.json()}, {"transaction", tx.id_.toStdString()}};
            const QString commitUrl = rootUrl() + QStringLiteral(":commit");
            co_await request(kPost, commitUrl, commitBody, app_.options().requestTimeout, false);
        } catch (const FirestoreException &e) {
            // Just these two codes are treated as contention and tried again; any other error
            // leaves at once.
            if (e.code() != QLatin1String("aborted") && e.code() != QLatin1String("failed-precondition")) throw;
            last = e;
        }
        if (last && !self) throw *last;
        if (last && attempt < maxAttempts) {
            // Back off with jitter so contending clients spread out.
            const double jitter = 0.5 + QRandomGenerator::global()->generateDouble();
            // The jitter factor lies between 0.5 and 1.5, so the first backoff of 100 ms becomes a
            // pause of 50 to 150 ms. The base then doubles, 200, 400 and so on, up to 5000 ms.
            const std::chrono::milliseconds pause(qint64(double(backoff.count()) * jitter));
            co_await Clock::instance().sleep(pause);
            backoff = std::min(backoff * 2, std::chrono::milliseconds(5'000));
            if (!self) throw *last;
            // Cleared before the next round; otherwise a successful commit would still be taken
            // for a failed one.
            last.reset();
            continue;
        }
        if (last) break;
        if (!self) co_return;
        try {
            // Brings the cache up to the committed state before listeners are told. A failure here
            // is ignored because the commit itself has succeeded, and reporting it could lead the
            // caller to run the transaction again.
            co_await refreshPaths(paths);
        } catch (const FirestoreException &) {
        }
        if (self) deliverAll();
        co_return;
    }
    // Reached when the last attempt also met contention; the caller gets the server's own error.
    throw last.value_or(FirestoreException(QStringLiteral("aborted"), QStringLiteral("The transaction could not be committed.")));
}

}  // namespace firebase
