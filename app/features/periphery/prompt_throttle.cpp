/*
 * Holds the parts of the engagement prompts that do not depend on a prompt's own state: the shared
 * five-minute slot, the last check before showing, the account subscription, and small helpers for
 * profile data. The check goes from conditions that cost nothing to the throttle, whose success
 * uses up the slot.
 */
#include "features/periphery/prompt_throttle.h"

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "features/periphery/modal_prompt_host.h"

#include <firebase/firestore.h>

bool PromptThrottle::tryMark() {
    const QDateTime now = Clock::instance().now();
    // Marked at 12:00:00, a try at 12:04:59 is refused and one at 12:05:00 passes. A refused try
    // leaves the mark alone, so repeated tries do not prolong the wait.
    if (lastMarkedAt_ && lastMarkedAt_->msecsTo(now) < qint64(kInterval.count()) * 1000) return false;
    lastMarkedAt_ = now;
    return true;
}

PromptGateBase::PromptGateBase(QObject *owner, PromptEnvironment &environment, PromptThrottle &throttle,
                               bool usesPromptHost, QString logName, QString serviceName)
    : owner_(owner),
      environment_(environment),
      throttle_(throttle),
      usesPromptHost_(usesPromptHost),
      logName_(std::move(logName)),
      serviceName_(std::move(serviceName)) {}

bool PromptGateBase::isCurrentAccount(const std::optional<QString> &uid) const {
    const auto now = environment_.currentUserUid();
    // The first test matters when nobody is signed in: two absent uids would compare equal, yet
    // they are no current account.
    return now && now == uid;
}

bool PromptGateBase::mayShowNow() {
    // Without a view to show it in, nothing is skipped for what covers the screen.
    if (usesPromptHost_ && !ModalPromptHost::instance().hasView()) return false;
    if (environment_.blockingOverlayVisible()) {
        logger().i(serviceName_ + QStringLiteral(": skipping prompt — blocking dialog/sheet open"));
        return false;
    }
    // Must stay last, because a successful call takes the slot. Asked earlier, a prompt then
    // stopped by an overlay would block all prompts for five minutes.
    return throttle_.tryMark();
}

void PromptGateBase::followAccount(std::function<void(std::optional<QString> uid)> changed) {
    if (following_) return;
    // Not cleared by stopFollowing(), so a gate subscribes at most once in its life.
    following_ = true;
    authSubscription_ = environment_.subscribeAuthChanges(owner_, std::move(changed));
}

void PromptGateBase::stopFollowing() { QObject::disconnect(authSubscription_); }

void PromptGateBase::logCacheReadFailure(const QString &logName, const std::exception &e) {
    logger().w(logName + QStringLiteral(" cache read failed; confirming against server"), exceptionText(e));
}

void PromptGateBase::logServerReadFailure(const QString &logName, const std::exception &e) {
    logger().w(logName + QStringLiteral(" server confirmation failed; suppressing prompt"), exceptionText(e));
}

std::optional<QDateTime> promptTimestamp(const firebase::Map &map, const QString &key) {
    const firebase::Value *v = map.find(key);
    if (!v) return std::nullopt;
    const auto ts = v->toTimestamp();
    // The type is tested as well, so a value that merely converts to a timestamp is not accepted.
    if (!ts || v->type() != firebase::ValueType::Timestamp) return std::nullopt;
    return ts->toDateTime();
}

QCoro::Task<void> mergeIntoProfile(firebase::Firestore &database, const QString &uid, const QString &field, firebase::Map map) {
    firebase::DocumentReference doc = database.collection(QString::fromUtf8("users")).doc(uid);
    firebase::Map fields;
    fields.set(field, firebase::Value(std::move(map)));
    // Merging keeps the profile's other fields; a plain set would replace the whole document.
    return doc.set(std::move(fields), firebase::SetOptions::mergeAll());
}
