// Binding the session photo service to the captured session and its cloud watch.
#include "features/attachments/session_photo_service.h"

#include "features/attachments/attachment_failure_log.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <stdexcept>

// Keeps at most one cloud watch open for the captured session and replaces it when the session,
// the account or the sync switch changes. setCapturingSession() stores the binding, bind() opens
// the watch if sync allows it, and release() ends the watch but leaves the binding so that it can
// be reopened. Each release raises generation_, which cuts off the WatchOwner of the earlier watch
// even while its cancellation is still running. The constructor throws on a null dependency, so
// later code uses both without checks.
SessionPhotoService::SessionPhotoService(std::shared_ptr<Neighbours> neighbours, std::shared_ptr<SessionPhotoCloud> cloud, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)), cloud_(std::move(cloud)) {
    if (!neighbours_) throw std::invalid_argument("the session photo service needs its neighbours");
    if (!cloud_) throw std::invalid_argument("the session photo service needs its cloud");
}

SessionPhotoService::~SessionPhotoService() {
    QObject::disconnect(syncObserver_);
    if (watch_) fireAndForget(watch_->cancel(), QStringLiteral("[Attachments] stopSessionPhotos failed"), FailureLogLevel::Warning);
}

void SessionPhotoService::setCapturingSession(std::optional<QString> sessionId) {
    // Must come first: release() invalidates the hydration of the old binding and needs its ids
    // before they are overwritten.
    release();
    if (sessionId && sessionId->isEmpty()) sessionId.reset();
    boundSessionId_ = sessionId;
    boundUid_ = sessionId ? std::optional<QString>(currentUid()) : std::nullopt;
    // With nobody signed in the session id is kept but no user is, and bind() then opens nothing.
    if (boundUid_ && boundUid_->isEmpty()) boundUid_.reset();
    observeSync();
    bind();
}

void SessionPhotoService::release() {
    ++generation_;
    AttachmentSync *sync = neighbours_->sync();
    if (boundUid_ && boundSessionId_ && sync) sync->invalidateSessionHydration(*boundUid_, *boundSessionId_);
    std::shared_ptr<AttachmentSync::SessionWatch> watch = std::move(watch_);
    watch_.reset();
    if (!watch) return;
    // The cancellation is not awaited, so a new watch may open at once. The captured pointer keeps
    // the old one alive until it has ended.
    fireAndForget(
        [watch]() -> QCoro::Task<void> {
            try {
                QCoro::Task<void> cancelling = watch->cancel();
                co_await std::move(cancelling);
            } catch (...) {
                logAttachmentFailure(QStringLiteral("stopSessionPhotos"), std::current_exception());
            }
        },
        QStringLiteral("[Attachments] stopSessionPhotos failed"), FailureLogLevel::Warning);
}

// The watch of one binding: current while the binding and its user are, and sync is on.
class SessionPhotoService::WatchOwner final : public AttachmentSync::SessionWatchOwner {
public:
    WatchOwner(SessionPhotoService *service, quint64 generation, QString uid, QString sessionId)
        : service_(service), generation_(generation), uid_(std::move(uid)), sessionId_(std::move(sessionId)) {}
    bool stillBound() const override {
        const SessionPhotoService *s = service_.data();
        // Compares with the user signed in now, so an account change ends the binding even before
        // stop() or onAccountReady() is called.
        return s && s->generation_ == generation_ && s->boundUid_ && *s->boundUid_ == s->currentUid() && s->effectiveSync();
    }
    QCoro::Task<void> sessionRemoved() override {
        QPointer<SessionPhotoService> self = service_;
        const quint64 generation = generation_;
        if (!self || self->generation_ != generation) co_return;
        QCoro::Task<void> removing = self->neighbours_->onSessionGone(uid_, sessionId_);
        co_await std::move(removing);
        // The purge may take a while. If another session was bound meanwhile, the generation has
        // moved on and that new binding must not be cleared.
        if (self && self->generation_ == generation) self->setCapturingSession(std::nullopt);
    }
    void watchFailed(std::exception_ptr error) override { logAttachmentFailure(QStringLiteral("watchSessionPhotos"), error); }

private:
    QPointer<SessionPhotoService> service_;
    quint64 generation_;
    QString uid_;
    QString sessionId_;
};

void SessionPhotoService::bind() {
    // An open watch is kept, which makes repeated calls harmless.
    if (!boundUid_ || !boundSessionId_ || watch_) return;
    AttachmentSync *sync = neighbours_->sync();
    if (!sync || !effectiveSync() || !sync->canSyncNow(*boundUid_)) return;
    const quint64 generation = generation_;
    const QString uid = *boundUid_;
    const QString sessionId = *boundSessionId_;
    watch_ = sync->watchSessionAttachments(uid, sessionId, std::make_shared<WatchOwner>(this, generation, uid, sessionId));
}

void SessionPhotoService::observeSync() {
    if (syncObserver_) return;
    QPointer<SessionPhotoService> self(this);
    // Sync off ends the watch; on again opens it for the still-bound session.
    syncObserver_ = neighbours_->observeSync(this, [self] {
        if (!self) return;
        // release() has to run before bind(), which does nothing while watch_ is set.
        self->release();
        self->bind();
    });
}

void SessionPhotoService::onAccountReady() {
    const QString uid = currentUid();
    bool othersPrepared = false;
    for (const auto &[key, localId] : preparedSessions_)
        if (key.first != uid) othersPrepared = true;
    // Example: user A prepared a row and B is now signed in. The key's uid differs from B, so
    // everything is stopped, even if no session was bound. For the same user the binding survives
    // and only a missing watch is opened.
    if (!uid.isEmpty() && (!boundUid_ || *boundUid_ == uid) && !othersPrepared) {
        observeSync();
        bind();
        return;
    }
    stop();
}

void SessionPhotoService::stop() {
    // Runs while the bound ids are still set, because release() uses them to invalidate the
    // hydration.
    release();
    boundUid_.reset();
    boundSessionId_.reset();
    preparedSessions_.clear();
    // Without this a later change of the switch would still call into the stopped service.
    // observeSync() connects again on the next binding.
    QObject::disconnect(syncObserver_);
    syncObserver_ = {};
}
