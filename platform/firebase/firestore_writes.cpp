// The document database client: the write queue, its flushing and the settling of each batch.
#include "firestore.h"

#include <QScopeGuard>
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

void Firestore::retryFlushLater(const QString &reason, bool serverUnreachable) {
    if (serverUnreachable) markOffline();
    logger().d(QStringLiteral("[Firestore] Queued writes wait (%1)").arg(reason));
    retryTimer_->start(retryDelay_);
    retryDelay_ = std::min(retryDelay_ * 2, std::chrono::milliseconds(60'000));
    deliverAll();
}

QCoro::Task<void> Firestore::flush() {
    if (flushing_) {
        flushAgain_ = true;
        co_return;
    }
    QPointer self(this);
    flushing_ = true;
    // However the flush ends (an answer, a storage failure, a listener's callback), the next may start.
    const auto done = qScopeGuard([self] {
        if (self) self->flushing_ = false;
    });
    bool wrote = false;
    for (;;) {
        flushAgain_ = false;
        const auto batches = store_->batchesFor(uid());
        if (batches.empty()) break;
        const qint64 id = batches.front()->id;
        const QString account = batches.front()->uid;
        const Json writes = batches.front()->writes;
        std::vector<QString> paths;
        for (const auto &w : writes) paths.push_back(writePath(w, documentsRoot_));
        try {
            const Json body{{"writes", writes}};
            const QString url = rootUrl() + QStringLiteral(":commit");
            co_await request(kPost, url, body, app_.options().requestTimeout, false, account);
        } catch (const FirestoreException &e) {
            if (!self) co_return;
            // Closing is not the server's answer: the batch stays queued for the next start.
            if (app_.isClosing()) co_return;
            if (isTransient(e.code()) || e.code() == QLatin1String("unauthenticated")) {
                retryFlushLater(e.code(), true);
                co_return;
            }
            logger().w(QStringLiteral("[Firestore] Write rejected by the server: %1").arg(e.code()), e.message());
            if (!forgetBatch(id)) co_return;
            settle(id, e);
            deliverAll();
            continue;
        }
        if (!self) co_return;
        markOnline();
        retryDelay_ = std::chrono::milliseconds(1000);
        try {
            co_await refreshPaths(paths);
        } catch (const std::exception &) {
            // The next poll brings the server's state.
        }
        if (!self) co_return;
        if (!forgetBatch(id)) co_return;
        settle(id, std::nullopt);
        deliverAll();
        wrote = true;
    }
    if (wrote && !targets_.empty()) refreshNow();
}

bool Firestore::forgetBatch(qint64 id) {
    try {
        store_->removeBatch(id);
    } catch (const std::exception &e) {
        // Disk full, I/O error: the batch stays queued (and may be sent again), the queue goes on.
        logger().w(QStringLiteral("[Firestore] The write queue cannot be updated now"), QString::fromUtf8(e.what()));
        retryFlushLater(QStringLiteral("storage"), false);
        return false;
    }
    rebuildPendingIndex();
    return true;
}

}  // namespace firebase
