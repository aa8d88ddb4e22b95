// The document database client: reads of documents, queries and counts, with the cache as fallback.
#include "firestore.h"

#include <set>

#include "firebase_app.h"
#include "firestore_internal.h"
#include "http_client.h"
#include "local_store.h"
#include "runtime/clock.h"

namespace firebase {

using http::kGet;
using http::kPost;

using rest::Json;
using namespace firestore_detail;

void Firestore::markOffline() {
    offlineSinceMs_ = Clock::instance().monotonicMs();
    online_ = false;
}

void Firestore::markOnline() { online_ = true; }

bool Firestore::recentlyOffline() const {
    return !online_ && Clock::instance().monotonicMs() - offlineSinceMs_ < app_.options().onlineReadTimeout.count();
}

QCoro::Task<DocumentSnapshot> Firestore::getDocument(QString path, Source source) {
    QPointer self(this);
    checkDocumentPath(path);
    // Shortly after the server was found unreachable, default reads answer from the cache at
    // once instead of waiting on the network again.
    if (source != Source::Cache && !(source == Source::Default && recentlyOffline())) {
        try {
            const auto timeout = source == Source::Default ? app_.options().onlineReadTimeout : app_.options().requestTimeout;
            auto doc = co_await fetchDocument(path, timeout);
            if (!self) throw FirestoreException(kUnavailable, QStringLiteral("The database was closed."));
            store_->applyRemoteDocument(path, std::move(doc));
            markOnline();
            co_return makeSnapshot(path, localView(path), false);
        } catch (const FirestoreException &e) {
            if (source == Source::Server || e.code() != kUnavailable) throw;
            if (self) markOffline();
        }
        if (!self) throw FirestoreException(kUnavailable, QStringLiteral("The database was closed."));
    }
    const LocalDoc view = localView(path);
    if (view.state == LocalDoc::State::Unknown)
        throw FirestoreException(kUnavailable, QStringLiteral("Failed to get document from cache. (However, this document may exist on the "
                                                              "server. Run again without setting source to cache to attempt to retrieve "
                                                              "the document from the server.)"));
    co_return makeSnapshot(path, view, true);
}

QCoro::Task<QuerySnapshot> Firestore::runQuery(QueryDefinition spec, Source source) {
    QPointer self(this);
    bool fromCache = true;
    if (source != Source::Cache && !(source == Source::Default && recentlyOffline())) {
        try {
            const auto timeout = source == Source::Default ? app_.options().onlineReadTimeout : app_.options().requestTimeout;
            auto docs = co_await fetchQuery(spec, timeout);
            if (!self) throw FirestoreException(kUnavailable, QStringLiteral("The database was closed."));
            // Cached documents the answer should have held but did not: ask for their state.
            std::set<QString> returned;
            for (const auto &d : docs) returned.insert(d.path);
            std::vector<LocalStore::RemoteChange> changes;
            for (auto &d : docs) changes.push_back({d.path, std::move(d)});
            store_->applyRemote(changes);
            std::vector<QString> stale;
            const bool complete = !spec.limit || int(returned.size()) < *spec.limit;
            QueryDefinition unlimited = spec;
            unlimited.limit.reset();
            for (const auto &snap : queryView(unlimited, true)) {
                if (returned.count(snap.path()) || snap.metadata().hasPendingWrites) continue;
                if (complete) {
                    stale.push_back(snap.path());
                } else if (!changes.empty()) {
                    const auto &lastDoc = *changes.back().doc;
                    if (spec.compare(snap.path(), snap.data(), lastDoc.path, lastDoc.fields) < 0) stale.push_back(snap.path());
                }
            }
            if (!stale.empty()) co_await refreshPaths(stale);
            if (!self) throw FirestoreException(kUnavailable, QStringLiteral("The database was closed."));
            markOnline();
            fromCache = false;
        } catch (const FirestoreException &e) {
            if (source == Source::Server || e.code() != kUnavailable) throw;
            if (self) markOffline();
        }
        if (!self) throw FirestoreException(kUnavailable, QStringLiteral("The database was closed."));
    }
    QuerySnapshot snap;
    snap.docs_ = queryView(spec, fromCache);
    snap.metadata_.fromCache = fromCache;
    for (const auto &d : snap.docs_)
        if (d.metadata().hasPendingWrites) snap.metadata_.hasPendingWrites = true;
    int index = 0;
    for (const auto &d : snap.docs_) snap.changes_.push_back({DocumentChange::Type::Added, d, -1, index++});
    co_return snap;
}

QCoro::Task<qint64> Firestore::runCount(QueryDefinition spec) {
    const QString url = (spec.parentPath.isEmpty() ? rootUrl() : documentUrl(spec.parentPath)) + QStringLiteral(":runAggregationQuery");
    Json body{{"structuredAggregationQuery",
               Json{{"structuredQuery", spec.toJson(documentsRoot_)}, {"aggregations", Json::array({Json{{"alias", "count"}, {"count", Json::object()}}})}}}};
    const Json answer = co_await request(kPost, url, body, app_.options().requestTimeout);
    try {
        if (!answer.is_array()) throw rest::DecodeError("list expected");
        for (const auto &item : answer) {
            if (!item.is_object() || !item.contains("result")) continue;
            const Json &fields = item["result"].at("aggregateFields");
            const Value v = rest::decodeValue(fields.at("count"), documentsRoot_);
            if (!v.isInteger()) throw rest::DecodeError("count must be an integer");
            co_return v.toInteger();
        }
        throw rest::DecodeError("no aggregation result");
    } catch (const rest::DecodeError &e) {
        throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed count answer: ") + QString::fromUtf8(e.what()));
    } catch (const nlohmann::json::exception &e) {
        throw FirestoreException(QStringLiteral("internal"), QStringLiteral("Malformed count answer: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace firebase
