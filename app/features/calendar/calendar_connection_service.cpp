/*
 * Keeps one listener on the signed-in user's document and turns its snapshots into the published
 * state and server-confirmed flag. Sign-in events and the regional-ready call both lead to
 * subscribeForUid, which ignores an account it already listens to. Each subscription takes a new
 * number, and callbacks carrying an older one return without touching the state.
 */
#include "features/calendar/calendar_connection_service.h"

#include "runtime/logger.h"


#include <QPointer>

#include <memory>
#include <stdexcept>


CalendarConnectionService::CalendarConnectionService(std::shared_ptr<Cloud> cloud, QObject *parent)
    : QObject(parent), cloud_(std::move(cloud)) {
    if (!cloud_) throw std::invalid_argument("CalendarConnectionService needs its cloud");
}

CalendarConnectionService::~CalendarConnectionService() {
    // No teardown() here, so observers get no change signals from an object being destroyed.
    disconnect(authSubscription_);
    if (cancel_) cancel_();
}

void CalendarConnectionService::onInit() {
    authSubscription_ = cloud_->watchAuth(this, [this] { authChanged(); });
    // watchAuth reports later changes, so a user who is already signed in is picked up by this
    // direct call.
    authChanged();
}

void CalendarConnectionService::onClose() {
    disconnect(authSubscription_);
    teardown();
}

QCoro::Task<void> CalendarConnectionService::resetUserData() {
    // The auth subscription stays, so the next sign-in subscribes again.
    teardown();
    co_return;
}

QMetaObject::Connection CalendarConnectionService::onConnectionsChanged(QObject *context, std::function<void()> handler) {
    return connect(this, &CalendarConnectionService::stateChanged, context, std::move(handler));
}

void CalendarConnectionService::authChanged() {
    const QString uid = cloud_->currentUid();
    if (uid.isEmpty()) {
        teardown();
        return;
    }
    subscribeForUid(uid);
}

void CalendarConnectionService::onRegionalServiceReady() {
    const QString uid = cloud_->currentUid();
    if (uid.isEmpty() || (uid_ == uid && cancel_)) return;
    logger().i(QStringLiteral("CalendarConnectionService: regional service ready, subscribing for ") + uid);
    subscribeForUid(uid);
}

void CalendarConnectionService::subscribeForUid(const QString &uid) {
    if (uid_ == uid && cancel_) return;
    if (uid_ && *uid_ != uid) {
        // Another account: nothing of the previous one stays visible.
        setServerConfirmed(false);
        // cancel_ is emptied before the call, so a re-entrant call can't cancel twice.
        if (auto cancel = std::exchange(cancel_, {})) cancel();
        uid_.reset();
        ++subscription_;
        setState({});
    }
    // Returning with cancel_ empty lets onRegionalServiceReady() try again later.
    if (!cloud_->regionalReadyFor(uid)) {
        logger().i(QStringLiteral("CalendarConnectionService: deferring subscribe — regional service not ready for ") + uid);
        return;
    }
    if (auto cancel = std::exchange(cancel_, {})) cancel();
    // Both are set before listen(), so a callback arriving during that call already matches.
    uid_ = uid;
    const quint64 subscription = ++subscription_;
    QPointer<CalendarConnectionService> self(this);
    cancel_ = cloud_->listen(
        uid,
        [self, subscription](std::optional<firebase::Map> data, bool fromCache) {
            if (!self || self->subscription_ != subscription) return;
            self->onSnapshot(data, fromCache);
        },
        [self, subscription](QString error) {
            if (!self || self->subscription_ != subscription) return;
            logger().w(QStringLiteral("CalendarConnectionService: snapshot error"), LogError(error));
        });
}

void CalendarConnectionService::onSnapshot(const std::optional<firebase::Map> &data, bool fromCache) {
    // State goes first: whoever hears serverConfirmedChanged reads the confirmed value. A later
    // cached snapshot leaves the flag raised.
    setState(CalendarConnectionState::fromDocument(data ? &*data : nullptr));
    if (!fromCache) setServerConfirmed(true);
}

void CalendarConnectionService::teardown() {
    // Lowered before the state is emptied, so the empty state is not announced as confirmed.
    setServerConfirmed(false);
    if (auto cancel = std::exchange(cancel_, {})) cancel();
    ++subscription_;
    uid_.reset();
    setState({});
}

void CalendarConnectionService::setState(CalendarConnectionState state) {
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

void CalendarConnectionService::setServerConfirmed(bool value) {
    if (value == serverConfirmed_) return;
    serverConfirmed_ = value;
    emit serverConfirmedChanged();
}
