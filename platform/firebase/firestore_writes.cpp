// The document database client: the write queue, its flushing and the settling of each batch.
#include "firestore.h"

#include <QTimer>


#include <algorithm>

#include "closing.h"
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

QCoro::Task<void> Firestore::commitWrites(Json writes) {
    QPointer self(this);
    // Validate the writes before they are queued: a malformed write must never reach the cache.
    for (const auto &w : writes) applyWrite(w, true, Map(), Timestamp::now(), false, documentsRoot_);
    const qint64 id = store_->addBatch(uid(), writes, Timestamp::now());
    rebuildPendingIndex();
    deliverAll();
    scheduleFlush();
    // A batch still queued when the app closes stays in the cache and is sent on the next start.
    while (self && !settled_.count(id))
        if (!co_await signalOrClosed(&app_.closing(), this, &Firestore::batchSettled)) break;
    if (!self || !settled_.count(id)) throw closedError();
    auto error = settled_[id];
    settled_.erase(id);
    if (error) throw *error;
}

QCoro::Task<void> Firestore::waitForPendingWrites() {
    QPointer self(this);
    while (self && pendingWriteCount() > 0)
        if (!co_await signalOrClosed(&app_.closing(), this, &Firestore::batchSettled)) co_return;
}

void Firestore::settle(qint64 batchId, std::optional<FirestoreException> error) {
    settled_[batchId] = std::move(error);
    emit batchSettled(batchId);
    // Nobody awaited this batch (written before a restart): drop its outcome.
    QTimer::singleShot(0, this, [this, batchId] { settled_.erase(batchId); });
}

void Firestore::scheduleFlush() {
    auto run = [](QPointer<Firestore> self) -> QCoro::Task<void> {
        if (self) co_await self->flush();
    };
    QTimer::singleShot(0, this, [this, run] { run(this); });
}

QCoro::Task<void> Firestore::flush() {
    if (flushing_) {
        flushAgain_ = true;
        co_return;
    }
    QPointer self(this);
    flushing_ = true;
    bool wrote = false;
    for (;;) {
        flushAgain_ = false;
        const auto batches = store_->batchesFor(uid());
        if (batches.empty()) break;
        const qint64 id = batches.front()->id;
        const Json writes = batches.front()->writes;
        std::vector<QString> paths;
        for (const auto &w : writes) paths.push_back(writePath(w, documentsRoot_));
        try {
            const Json body{{"writes", writes}};
            const QString url = rootUrl() + QStringLiteral(":commit");
            co_await request(kPost, url, body, app_.options().requestTimeout, false);
        } catch (const FirestoreException &e) {
            if (!self) co_return;
            if (app_.isClosing()) {
                // Not the server's answer: the batch stays queued for the next start.
                flushing_ = false;
                co_return;
            }
            if (isTransient(e.code()) || e.code() == QLatin1String("unauthenticated")) {
                markOffline();
                logger().d(QStringLiteral("[Firestore] Queued writes wait for the server (%1)").arg(e.code()));
                retryTimer_->start(retryDelay_);
                retryDelay_ = std::min(retryDelay_ * 2, std::chrono::milliseconds(60'000));
                flushing_ = false;
                deliverAll();
                co_return;
            }
            logger().w(QStringLiteral("[Firestore] Write rejected by the server: %1").arg(e.code()), e.message());
            store_->removeBatch(id);
            rebuildPendingIndex();
            settle(id, e);
            deliverAll();
            continue;
        }
        if (!self) co_return;
        markOnline();
        retryDelay_ = std::chrono::milliseconds(1000);
        try {
            co_await refreshPaths(paths);
        } catch (const FirestoreException &) {
            // The next poll brings the server's state.
        }
        if (!self) co_return;
        store_->removeBatch(id);
        rebuildPendingIndex();
        settle(id, std::nullopt);
        deliverAll();
        wrote = true;
    }
    flushing_ = false;
    if (wrote && !targets_.empty()) refreshNow();
}

}  // namespace firebase
