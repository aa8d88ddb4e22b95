/*
 * Keeps the native support chat signed in as the current user by renewing that user's token over a
 * method channel. A call of enter waits in a serial queue until runEntry mints a token, passes it
 * to the chat and records the user and the time. The caller's answer comes from whichever speaks
 * first, the run or a watchdog timer, and later answers are dropped. logout raises the generation,
 * which the run compares again after minting and after the chat's reply, so an entry begun before
 * a logout records nothing.
 */
#include "features/notifications/intercom_service.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"

#include <QPointer>
#include <QVariantMap>

#include <stdexcept>

namespace {

MethodChannel chat() { return MethodChannel(QString::fromLatin1(IntercomService::kChannel)); }

}  // namespace

// One call of enter, shared by the waiting caller and the queued run; the timer holds it only
// weakly.
struct IntercomService::Entry {
    User user;
    // The service's generation when enter was called, so a logout while the entry is still queued
    // already makes it stale.
    quint64 generation = 0;
    AsyncEvent done;
    bool given = false;
    bool result = false;
    quint64 watch = 0;  // the armed watchdog; 0: stopped

    // The first answer wins, as the watchdog and the run may both give one. The result is stored
    // before the event is set, because the waiter reads it on waking.
    void give(bool value) {
        if (given) return;
        given = true;
        result = value;
        done.set();
    }
};

IntercomService::IntercomService(std::shared_ptr<Identity> identity, QObject *parent)
    : QObject(parent), identity_(std::move(identity)), entries_(this) {
    if (!identity_) throw std::invalid_argument("IntercomService needs its identity");
}

QCoro::Task<std::optional<IntercomUserJwt>> IntercomService::fetchIntercomUserJwt(QString platform, QString uid, std::shared_ptr<Identity> identity,
                                                                                 std::chrono::milliseconds timeout) {
    try {
        if (!identity) throw std::invalid_argument("no identity");
        QCoro::Task<firebase::Map> minting =
            withTimeout(identity->mint(firebase::Map{{QStringLiteral("platform"), firebase::Value(platform)}}), Clock::Duration(timeout));
        const firebase::Map result = co_await std::move(minting);
        const firebase::Value jwt = result.value(u"jwt");
        const firebase::Value minted = result.value(u"uid");
        if (!jwt.isString() || jwt.toString().isEmpty() || !minted.isString()) {
            logger().w(QStringLiteral("Intercom JWT mint returned an invalid response"));
            co_return std::nullopt;
        }
        // Read after the mint, since the sign-in may have changed during the wait. If the token
        // was asked for "a" and "b" is signed in by now, no token is returned even though the mint
        // succeeded.
        const QString signedIn = identity->currentUid();
        if (minted.toString() == uid && signedIn == uid) co_return IntercomUserJwt{jwt.toString(), uid};
        logger().w(QStringLiteral("Intercom JWT mint identity no longer matches"));
        co_return std::nullopt;
    } catch (const std::exception &e) {
        // Only the exception's type is logged, not its message.
        logger().w(QStringLiteral("Intercom JWT mint failed: ") + LogError::typeNameOf(e));
        co_return std::nullopt;
    }
}

// An empty uid means nobody is signed in, so it matches no entry, not even one whose own uid is
// empty.
bool IntercomService::isCurrentUser(const QString &uid, quint64 generation) const {
    const QString signedIn = identity_->currentUid();
    return generation == generation_ && !signedIn.isEmpty() && signedIn == uid;
}

// False for a user other than the entered one. The limit itself is not yet due: 1,800,000 ms after
// the entry gives false, 1,800,001 ms gives true.
bool IntercomService::needsRefresh(const QString &uid) const {
    if (enteredUserId_ != uid || !lastEnteredAt_) return false;
    return lastEnteredAt_->msecsTo(Clock::instance().now()) > std::chrono::milliseconds(kRenewAfter).count();
}

// Timers are not cancelled, they are outnumbered. If an entry is armed as 1, stopped with 0 and
// armed again as 2, the first timer finds 2 instead of 1 and does nothing. The counter's first
// number is 1, so a running watch is not mistaken for a stopped one.
void IntercomService::arm(const std::shared_ptr<Entry> &entry) {
    static quint64 watches = 0;
    const quint64 watch = ++watches;
    entry->watch = watch;
    std::weak_ptr<Entry> weak = entry;
    Clock::instance().singleShot(Clock::Duration(kEntryWatchdog), this, [weak, watch] {
        if (const auto e = weak.lock(); e && e->watch == watch) e->give(false);
    });
}

QCoro::Task<bool> IntercomService::enter(User user) {
    auto entry = std::make_shared<Entry>();
    entry->user = std::move(user);
    entry->generation = generation_;
    // Armed before queuing, so time spent behind earlier entries is limited too. The mint then has
    // its own timeout, and runEntry arms a second watch for the chat call.
    arm(entry);
    entries_.post([this, entry] { return runEntry(entry); }, QStringLiteral("Intercom chat entry failed"), FailureLogLevel::Warning);
    co_await entry->done;
    co_return entry->result;
}

QCoro::Task<void> IntercomService::runEntry(std::shared_ptr<Entry> entry) {
    QPointer<IntercomService> self(this);
    // Ends the watch over the queue. If it has already fired, the caller has its false and the
    // chat must not be told anything.
    entry->watch = 0;
    if (entry->given) co_return;
    const QString uid = entry->user.uid;
    bool identified = false;
    try {
        if (!isCurrentUser(uid, entry->generation) || !needsRefresh(uid)) {
            entry->give(false);
            co_return;
        }
        QCoro::Task<std::optional<IntercomUserJwt>> fetching = fetchIntercomUserJwt(QStringLiteral("android"), uid, identity_);
        const std::optional<IntercomUserJwt> token = co_await std::move(fetching);
        // `self` has to be tested first: the service may have been deleted during the mint, and
        // isCurrentUser reads its members.
        if (!self || !token || token->uid != uid || !isCurrentUser(uid, entry->generation)) {
            entry->give(false);
            co_return;
        }
        // If this watch fires during the chat call, the caller gets false but the run continues,
        // and a late success is still recorded below.
        arm(entry);
        if (enteredUserId_ != uid) {
            identified = true;
            const QVariantMap argument{{QStringLiteral("jwt"), token->jwt},
                                       {QStringLiteral("userId"), uid},
                                       {QStringLiteral("name"), entry->user.displayName ? QVariant(*entry->user.displayName) : QVariant()}};
            QCoro::Task<QVariant> calling = chat().invokeMethod(QStringLiteral("identify"), argument);
            co_await std::move(calling);
        } else {
            QCoro::Task<QVariant> calling = chat().invokeMethod(QStringLiteral("setUserJwt"), QVariantMap{{QStringLiteral("jwt"), token->jwt}});
            co_await std::move(calling);
        }
        if (!self) co_return;
        entry->watch = 0;
        if (isCurrentUser(uid, entry->generation)) {
            enteredUserId_ = uid;
            // Stamped only after the chat has taken the token. A failed call leaves the old time
            // in place, so the next resume finds the renewal still due.
            lastEnteredAt_ = Clock::instance().now().toLocalTime();
            entry->give(isCurrentUser(uid, entry->generation));
            co_return;
        }
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Intercom chat entry failed: ") + LogError::typeNameOf(e));
        entry->watch = 0;
        entry->give(false);
        co_return;
    }
    // The account changed while the chat was told: a first entry is undone.
    if (identified) {
        QCoro::Task<void> undoing = logoutNative();
        co_await std::move(undoing);
    }
    entry->give(false);
}

void IntercomService::handleResumed() {
    if (!enteredUserId_) return;
    const QString uid = identity_->currentUid();
    // runEntry repeats this test when its turn comes: of two resumes in quick succession, the
    // second finds the token already renewed and ends with false.
    if (uid.isEmpty() || !needsRefresh(uid)) return;
    fireAndForget(enter(User{uid, std::nullopt}), QStringLiteral("Intercom chat entry failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> IntercomService::logout() {
    // The generation and the record change before the wait below, so an entry that wakes while the
    // native logout is pending already finds itself stale.
    ++generation_;
    enteredUserId_.reset();
    lastEnteredAt_.reset();
    // Goes straight to the channel and not through the queue, so a logout does not wait for queued
    // entries.
    QCoro::Task<void> native = logoutNative();
    co_await std::move(native);
}

QCoro::Task<void> IntercomService::logoutNative() {
    try {
        QCoro::Task<QVariant> call = chat().invokeMethod(QStringLiteral("logout"));
        co_await std::move(call);
        logger().i(QStringLiteral("Successfully logged out user from Intercom"));
    } catch (const MissingPluginException &e) {
        logger().w(QStringLiteral("Intercom plugin not available for logout: ") + QString::fromUtf8(e.what()));
    } catch (const PlatformException &e) {
        logger().e(QStringLiteral("Error logging out user from Intercom"), LogError(e));
    }
}
