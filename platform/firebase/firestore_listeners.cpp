// The document database client: snapshot listeners, kept current by polling.
#include "firestore.h"

#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

#include "firebase_app.h"
#include "firestore_internal.h"
#include "http_client.h"
#include "local_store.h"
#include "runtime/clock.h"
#include "runtime/logger.h"

namespace firebase {

using http::kGet;
using http::kPost;

using rest::Json;
using namespace firestore_detail;

namespace {

// Runs one of the App's callbacks. What it throws stays here: it must neither end the App (the
// first snapshot goes out from a timer) nor leave a poll or a flush marked as running.
template <typename Call>
void contained(const Call &call) {
    try {
        call();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Firestore] A listener's callback failed"), QString::fromUtf8(e.what()));
    } catch (...) {
        logger().w(QStringLiteral("[Firestore] A listener's callback failed"));
    }
}

}  // namespace

ListenerRegistration Firestore::listenDocument(QString path, DocumentSnapshotCallback onNext, ListenerErrorCallback onError,
                                               MetadataChanges metadataChanges) {
    checkDocumentPath(path);
    auto t = std::make_unique<Target>();
    t->isDocument = true;
    t->path = path;
    t->onDocument = std::move(onNext);
    return addTarget(std::move(t), std::move(onError), metadataChanges);
}

ListenerRegistration Firestore::listenQuery(QueryDefinition spec, QuerySnapshotCallback onNext, ListenerErrorCallback onError,
                                            MetadataChanges metadataChanges) {
    auto t = std::make_unique<Target>();
    t->spec = std::move(spec);
    t->onQuery = std::move(onNext);
    return addTarget(std::move(t), std::move(onError), metadataChanges);
}

ListenerRegistration Firestore::addTarget(std::unique_ptr<Target> t, ListenerErrorCallback onError,
                                          MetadataChanges metadataChanges) {
    t->id = nextTargetId_++;
    t->onError = std::move(onError);
    t->metadataChanges = metadataChanges;
    const quint64 id = t->id;
    targets_[id] = std::move(t);
    QTimer::singleShot(0, this, [this, id] {
        auto it = targets_.find(id);
        if (it == targets_.end()) return;
        deliver(*it->second, false);
        auto run = [](QPointer<Firestore> self, quint64 target) -> QCoro::Task<void> {
            if (self) co_await self->refreshTarget(target);
        };
        run(this, id);
    });
    startPolling();
    return ListenerRegistration(this, id);
}

void Firestore::removeListener(quint64 id) {
    targets_.erase(id);
    if (targets_.empty() && pollTimer_) pollTimer_->stop();
}

void Firestore::startPolling() {
    if (!pollTimer_) {
        pollTimer_ = Clock::instance().createTimer(this);
        connect(pollTimer_, &ClockTimer::timeout, this, [this] { refreshNow(); });
    }
    if (!pollTimer_->isActive()) pollTimer_->start(pollInterval_);
}

QCoro::Task<void> Firestore::pollOnce() {
    if (polling_) co_return;
    QPointer self(this);
    polling_ = true;
    const auto done = qScopeGuard([self] {
        if (self) self->polling_ = false;
    });
    if (pendingWriteCount() > 0) scheduleFlush();
    std::vector<quint64> ids;
    for (const auto &[id, t] : targets_) ids.push_back(id);
    for (quint64 id : ids) {
        if (!self) co_return;
        co_await refreshTarget(id);
    }
}

QCoro::Task<void> Firestore::refreshTarget(quint64 id) {
    QPointer self(this);
    auto it = targets_.find(id);
    if (it == targets_.end() || it->second->fetching) co_return;
    it->second->fetching = true;
    const bool isDocument = it->second->isDocument;
    const QString path = it->second->path;
    const QueryDefinition spec = it->second->spec;
    const QString account = uid();
    std::optional<FirestoreException> failure;
    try {
        if (isDocument) {
            auto doc = co_await fetchDocument(path, app_.options().requestTimeout);
            if (!self) co_return;
            store_->applyRemoteDocument(path, std::move(doc));
        } else {
            const QuerySnapshot ignored = co_await runQuery(spec, Source::Server);
            Q_UNUSED(ignored);
        }
    } catch (const FirestoreException &e) {
        failure = e;
    } catch (const std::exception &e) {
        failure = FirestoreException(QStringLiteral("internal"), QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    // Closing is not the server's refusal: listeners end silently with the app.
    if (failure && app_.isClosing()) co_return;
    it = targets_.find(id);
    if (it == targets_.end()) co_return;
    Target &t = *it->second;
    t.fetching = false;
    if (failure) {
        markOffline();
        // A refusal ends the listener only when the account it was asked for is still signed in
        // (its token went with the request); a token that could not be had, or was refused as
        // expired, is tried again at the next poll.
        const bool refused = !isTransient(failure->code()) && failure->code() != QLatin1String("unauthenticated") &&
                             uid() == account;
        if (refused) {
            // The server refused this listener (rules, bad query): it ends with the error.
            auto onError = t.onError;
            targets_.erase(it);
            if (targets_.empty() && pollTimer_) pollTimer_->stop();
            logger().w(QStringLiteral("[Firestore] Listener ended: %1").arg(failure->code()), failure->message());
            if (onError) contained([&] { onError(*failure); });
            co_return;
        }
        t.synced = false;
        deliver(t, true);
        co_return;
    }
    markOnline();
    t.synced = true;
    deliverAll();
}

void Firestore::deliverAll() {
    std::vector<quint64> ids;
    for (const auto &[id, t] : targets_) ids.push_back(id);
    for (quint64 id : ids) {
        auto it = targets_.find(id);
        if (it != targets_.end()) deliver(*it->second, !online_);
    }
}

void Firestore::deliver(Target &t, bool offline) {
    const bool fromCache = !t.synced;
    const bool includeMeta = t.metadataChanges == MetadataChanges::Include;
    if (t.isDocument) {
        const LocalDoc view = localView(t.path);
        if (!t.raised) {
            // A first snapshot from the cache only when it knows the document, or when offline.
            if (fromCache && view.state == LocalDoc::State::Unknown && !offline) return;
        }
        const DocumentSnapshot snap = makeSnapshot(t.path, view, fromCache);
        bool changed = !t.raised;
        if (t.raised) {
            const bool hadDoc = !t.lastDocs.empty();
            const bool dataChanged = hadDoc != snap.exists() || (hadDoc && !(t.lastDocs.front().data() == snap.data()));
            const bool metaChanged = !(t.lastMeta == snap.metadata());
            changed = dataChanged || (metaChanged && includeMeta);
            if (!dataChanged && !metaChanged) return;
        }
        t.lastMeta = snap.metadata();
        t.lastDocs.clear();
        if (snap.exists()) t.lastDocs.push_back(snap);
        if (!changed) return;
        t.raised = true;
        if (t.onDocument) {
            auto cb = t.onDocument;
            contained([&] { cb(snap); });
        }
        return;
    }
    std::vector<DocumentSnapshot> docs = queryView(t.spec, fromCache);
    if (!t.raised && fromCache && docs.empty() && !offline) return;
    SnapshotMetadata meta{fromCache, false};
    for (const auto &d : docs)
        if (d.metadata().hasPendingWrites) meta.hasPendingWrites = true;

    std::vector<DocumentChange> changes;
    std::vector<QString> working;
    for (const auto &d : t.lastDocs) working.push_back(d.path());
    std::map<QString, const DocumentSnapshot *> before, after;
    for (const auto &d : t.lastDocs) before[d.path()] = &d;
    for (const auto &d : docs) after[d.path()] = &d;
    for (const auto &d : t.lastDocs) {
        if (after.count(d.path())) continue;
        const int oldIndex = int(std::find(working.begin(), working.end(), d.path()) - working.begin());
        working.erase(working.begin() + oldIndex);
        changes.push_back({DocumentChange::Type::Removed, d, oldIndex, -1});
    }
    for (int i = 0; i < int(docs.size()); ++i) {
        const auto &d = docs[size_t(i)];
        auto b = before.find(d.path());
        if (b == before.end()) {
            working.insert(working.begin() + std::min<size_t>(size_t(i), working.size()), d.path());
            changes.push_back({DocumentChange::Type::Added, d, -1, i});
            continue;
        }
        const bool dataChanged = !(b->second->data() == d.data());
        const bool pendingChanged = b->second->metadata().hasPendingWrites != d.metadata().hasPendingWrites;
        const int oldIndex = int(std::find(working.begin(), working.end(), d.path()) - working.begin());
        if (dataChanged || (pendingChanged && includeMeta)) {
            working.erase(working.begin() + oldIndex);
            working.insert(working.begin() + std::min<size_t>(size_t(i), working.size()), d.path());
            changes.push_back({DocumentChange::Type::Modified, d, oldIndex, i});
        }
    }
    const bool metaChanged = !(t.lastMeta == meta);
    bool raise = !t.raised || !changes.empty() || (metaChanged && includeMeta);
    // Pending-state changes of documents count as metadata changes of the snapshot.
    if (!raise && includeMeta) {
        for (const auto &d : docs) {
            auto b = before.find(d.path());
            if (b != before.end() && b->second->metadata().hasPendingWrites != d.metadata().hasPendingWrites) raise = true;
        }
    }
    t.lastDocs = docs;
    t.lastMeta = meta;
    if (!raise) return;
    t.raised = true;
    QuerySnapshot snap;
    snap.docs_ = std::move(docs);
    snap.changes_ = std::move(changes);
    snap.metadata_ = meta;
    if (t.onQuery) {
        auto cb = t.onQuery;
        contained([&] { cb(snap); });
    }
}

}  // namespace firebase
