/*
 * Decides when a signed-in user is asked for a review and carries one ask from a timer to the
 * stored answer. A scheduled run enters maybeShowPrompt, which consults gate_, reserves the ask on
 * the server and only then opens the dialog. The static parsing and cooldown functions serve
 * twice: gate_ receives them as its rules, and the reservation's transaction applies them again to
 * the document it reads. gate_ also holds the account's state between calls, so methods that
 * change that state hand it back through gate_.keep. The longer coroutines note the uid before
 * they suspend and compare it afterwards, because the account can change during a wait.
 */
#include "features/periphery/rating_request_service.h"

#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "core/config/deployment_config.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"

#include <firebase/firestore.h>
#include <firebase/value.h>

#include <QPointer>
#include <stdexcept>

namespace {

// Both limits are in seconds, to match QDateTime::secsTo: 60 × 86,400 and 30 × 86,400.
constexpr qint64 kSixtyDays = 5'184'000;
constexpr qint64 kThirtyDays = 2'592'000;
const QString kFeature = QString::fromUtf8("rating");
const QString kDestination = QString::fromUtf8("g2");

// A missing date is never within the window. The upper end is exclusive: with kSixtyDays,
// 5,183,999 seconds count as within and 5,184,000 do not. A date ahead of `now` gives a negative
// distance and so counts as within.
bool within(const std::optional<QDateTime> &at, const QDateTime &now, qint64 seconds) {
    return at && at->secsTo(now) < seconds;
}

// The reservation's transaction: re-checks eligibility on the server's copy and counts the ask
// from the server's own count. Refused with "review_prompt_no_longer_eligible".
QCoro::Task<void> reservationBody(firebase::DocumentReference doc, firebase::Map map, firebase::Transaction &tx) {
    // The read comes first because a Firestore transaction requires its reads before its writes.
    const firebase::DocumentSnapshot snapshot = co_await tx.get(doc);
    const RatingState state = RatingRequestService::parseUserState(snapshot.data());
    const QDateTime now = Clock::instance().now();
    // Throwing here leaves the transaction before anything is written. When two devices try the
    // same ask, the first commit sets g2LastPromptDate, so the second finds the cooldown running
    // and ends here; reserveAsk turns the failure into "no prompt".
    if (RatingRequestService::isInCooldown(state, now) || !RatingRequestService::desktopEligible(state, now))
        throw std::logic_error("review_prompt_no_longer_eligible");
    firebase::Map entries = map;
    // If this device had 0 asks cached it sends 1, but with 1 already stored on the server the
    // value written is 2.
    entries.set(QString::fromUtf8("g2AskCount"), firebase::Value(qint64(state.g2AskCount + 1)));  // the server's count wins
    if (snapshot.exists()) {
        firebase::Map fields;
        // Dotted names address single fields inside the map, so the update leaves its other
        // entries, such as askCount, as they are. Passing the whole map under "ratingState" would
        // replace them.
        for (const auto &[key, value] : entries) fields.set(QString::fromUtf8("ratingState.") + key, value);
        tx.update(doc, fields);
    } else {
        firebase::Map fields;
        fields.set(QString::fromUtf8("ratingState"), firebase::Value(entries));
        tx.set(doc, fields);
    }
}

// `db` is held by reference across the wait, so the caller must keep it alive until the task ends.
QCoro::Task<void> runReservation(firebase::Firestore &db, QString uid, firebase::Map map) {
    firebase::DocumentReference doc = db.collection(QString::fromUtf8("users")).doc(uid);
    // Named, not temporaries inside co_await (GCC 12).
    std::function<QCoro::Task<void>(firebase::Transaction &)> body = [doc, map](firebase::Transaction &tx) {
        // The lambda is not a coroutine itself. reservationBody takes doc and map by value, so its
        // frame owns copies and each call starts from the same entries.
        return reservationBody(doc, map, tx);
    };
    QCoro::Task<void> transaction = db.runTransaction(std::move(body));
    co_await std::move(transaction);
}

// Runs while deps_ is being initialised, so a null port throws before the initialiser of gate_
// dereferences it.
RatingRequestService::Dependencies checked(RatingRequestService::Dependencies dependencies) {
    if (!dependencies.environment || !dependencies.surface)
        throw std::invalid_argument("RatingRequestService needs its environment and its surface");
    return dependencies;
}

}  // namespace

// These names are stored in the profile as well as sent to telemetry. Renaming one makes values
// already stored read as no answer, and a stored "sure" would then no longer stop further asks by
// itself.
QString ratingPromptResponseName(RatingPromptResponse response) {
    switch (response) {
    case RatingPromptResponse::sure: return QString::fromUtf8("sure");
    case RatingPromptResponse::maybeLater: return QString::fromUtf8("maybeLater");
    case RatingPromptResponse::dismissed: return QString::fromUtf8("dismissed");
    }
    return {};
}

// Compares against ratingPromptResponseName, so both directions share one spelling. A new
// enumerator must also join this list, or its name reads back as nullopt. The match is
// case-sensitive.
std::optional<RatingPromptResponse> ratingPromptResponseFromName(const QString &name) {
    for (auto r : {RatingPromptResponse::sure, RatingPromptResponse::maybeLater, RatingPromptResponse::dismissed})
        if (ratingPromptResponseName(r) == name) return r;
    return std::nullopt;
}

// gate_ gets the same parser and checks that reservationBody uses, so the local decision and the
// server's follow one set of rules.
RatingRequestService::RatingRequestService(PromptThrottle &throttle, Dependencies dependencies, QObject *parent)
    : QObject(parent),
      deps_(checked(std::move(dependencies))),
      gate_(this, *deps_.environment, throttle, deps_.surface->usesPromptHost(), QString::fromUtf8("Rating prompt"),
            QString::fromUtf8("RatingRequestService"),
            {kMinimumSessions, parseUserState, isInCooldown, desktopEligible}) {}

// The key alone picks the route. Answers and page openings are sent without the count and are
// merged plainly; the transaction would refuse them, since the reservation just made has already
// started the cooldown.
QCoro::Task<void> RatingRequestService::writeRatingState(firebase::Firestore &database, QString uid, firebase::Map map) {
    if (map.contains(QString::fromUtf8("g2AskCount"))) return runReservation(database, std::move(uid), std::move(map));
    return mergeIntoProfile(database, uid, QString::fromUtf8("ratingState"), std::move(map));
}

std::optional<RatingState> RatingRequestService::parseRatingState(const firebase::Map *map) {
    if (!map) return std::nullopt;
    RatingState s;
    // A value that is missing, not a string or not a known name gives no response instead of an
    // error.
    const auto response = [map](const char *key) -> std::optional<RatingPromptResponse> {
        const firebase::Value *v = map->find(QString::fromLatin1(key));
        return v && v->isString() ? ratingPromptResponseFromName(v->toString()) : std::nullopt;
    };
    s.lastResponse = response("lastResponse");
    s.g2LastResponse = response("g2LastResponse");
    s.lastPromptDate = promptTimestamp(*map, QString::fromUtf8("lastPromptDate"));
    s.storeReviewOpenedAt = promptTimestamp(*map, QString::fromUtf8("storeReviewOpenedAt"));
    s.g2LastPromptDate = promptTimestamp(*map, QString::fromUtf8("g2LastPromptDate"));
    s.g2OpenedAt = promptTimestamp(*map, QString::fromUtf8("g2OpenedAt"));
    const firebase::Value *ask = map->find(QString::fromUtf8("askCount"));
    // Without a stored integer count, a prompt date still proves one ask: date present gives 1,
    // date absent gives 0.
    s.askCount = ask && ask->isInteger() ? int(ask->toInteger()) : (s.lastPromptDate ? 1 : 0);
    const firebase::Value *g2Ask = map->find(QString::fromUtf8("g2AskCount"));
    s.g2AskCount = g2Ask && g2Ask->isInteger() ? int(g2Ask->toInteger()) : 0;
    return s;
}

// A missing or null "ratingState" yields the default state, while any other non-map throws. A
// referral state that is not a map is passed over; its date then stays empty, which makes
// desktopEligible refuse.
RatingState RatingRequestService::parseUserState(const firebase::Map &document) {
    const firebase::Value *rating = document.find(QString::fromUtf8("ratingState"));
    if (rating && !rating->isNull() && !rating->isMap()) throw RatingStateShapeError("ratingState is not a map");
    RatingState state = parseRatingState(rating && rating->isMap() ? &rating->map() : nullptr).value_or(RatingState{});
    const firebase::Value *referral = document.find(QString::fromUtf8("referralPromptState"));
    if (referral && referral->isMap())
        state.referralLastPromptDate = promptTimestamp(referral->map(), QString::fromUtf8("lastPromptDate"));
    return state;
}

// The first two tests have no time limit: a "sure", an opened review page or two asks end the
// asking for good. Otherwise 60 days must pass; after a first ask on day 0 the count is 1 and the
// pause ends on day 60. The reserved `dismissed` does not block by itself. No state means no
// cooldown.
bool RatingRequestService::isInCooldown(const std::optional<RatingState> &state, const QDateTime &now) {
    if (state && (state->g2LastResponse == RatingPromptResponse::sure || state->g2OpenedAt)) return true;
    if ((state ? state->g2AskCount : 0) >= 2) return true;
    return state && within(state->g2LastPromptDate, now, kSixtyDays);
}

// Adds what the cooldown does not cover. A prompt recorded in lastPromptDate blocks for 60 days,
// and a referral prompt date must exist and be at least 2,592,000 seconds old; one second less is
// refused. Unlike in isInCooldown, a missing state stops the ask here.
bool RatingRequestService::desktopEligible(const std::optional<RatingState> &state, const QDateTime &now) {
    if (!state) return false;
    if (within(state->lastPromptDate, now, kSixtyDays)) return false;
    return state->referralLastPromptDate && state->referralLastPromptDate->secsTo(now) >= kThirtyDays;
}

bool RatingRequestService::sameAccount(const std::optional<QString> &uid) const { return gate_.isCurrentAccount(uid); }

void RatingRequestService::telemetry(const QString &event, const QVariantMap &payload) {
    deps_.environment->telemetry(kFeature, event, payload);
}

QCoro::Task<void> RatingRequestService::init() {
    gate_.followAccount();
    co_return;
}

void RatingRequestService::onClose() { gate_.stopFollowing(); }

void RatingRequestService::scheduleAfterEngagement(QObject *cancelledWith) {
    QPointer<RatingRequestService> self(this);
    QPointer<QObject> canceller(cancelledWith);
    // A destroyed canceller and one never given both read as null through the QPointer, so this
    // flag tells them apart when the timer fires.
    const bool cancellable = cancelledWith != nullptr;
    Clock::instance().singleShot(std::chrono::seconds(1), this, [self, canceller, cancellable] {
        if (!self || (cancellable && !canceller)) return;
        fireAndForget(self->maybeShowPrompt(), QString::fromUtf8("Rating prompt run failed"), FailureLogLevel::Warning);
    });
}

QCoro::Task<bool> RatingRequestService::shouldShowPrompt() { return gate_.isDue(); }

// Claims the ask before the dialog exists. The new state is prepared on a copy and reaches the
// cache only after the write succeeded, so a refused or failed reservation leaves gate_ unchanged.
// True means that the caller may show the dialog.
QCoro::Task<bool> RatingRequestService::reserveAsk() {
    QPointer<RatingRequestService> self(this);
    const std::optional<QString> uid = deps_.environment->currentUserUid();
    RatingState local = gate_.cachedState().value_or(RatingState{});
    const int count = local.g2AskCount + 1;
    // Recorded in advance, so an ask whose dialog never returns an answer still counts as
    // dismissed.
    local.g2LastResponse = RatingPromptResponse::dismissed;
    local.g2LastPromptDate = Clock::instance().now();
    local.g2AskCount = count;
    firebase::Map map{{QString::fromUtf8("g2LastResponse"), firebase::Value(QString::fromUtf8("dismissed"))},
                      {QString::fromUtf8("g2LastPromptDate"), firebase::FieldValue::serverTimestamp()},
                      {QString::fromUtf8("g2AskCount"), firebase::Value(qint64(count))}};
    bool failed = false;
    try {
        QCoro::Task<void> write = deps_.surface->writeState(std::move(map));
        co_await std::move(write);
    } catch (const std::exception &e) {
        logger().w("Review ask reservation failed; suppressing prompt", exceptionText(e));
        failed = true;
    }
    // `self` is tested before sameAccount, which reads a member. If the account changed during the
    // write, the new account's cache must not receive this state.
    if (failed || !self || !sameAccount(uid)) co_return false;
    gate_.keep(uid, local);
    co_return true;
}

QCoro::Task<void> RatingRequestService::maybeShowPrompt() {
    if (inFlight_) co_return;
    inFlight_ = true;
    QPointer<RatingRequestService> self(this);
    // Releases the flag on each exit, exceptions included. The QPointer covers the service being
    // destroyed while the run is suspended.
    struct Clear {
        QPointer<RatingRequestService> self;
        ~Clear() {
            if (self) self->inFlight_ = false;
        }
    } clear{self};

    const std::optional<QString> uid = deps_.environment->currentUserUid();
    if (!co_await shouldShowPrompt() || !self) co_return;
    // Checked before reserving, because a reservation uses up one of the two asks even if no
    // dialog follows.
    if (!sameAccount(uid) || !gate_.mayShowNow()) co_return;
    if (!co_await reserveAsk() || !self) co_return;
    telemetry(QString::fromUtf8("rating_prompt_shown"), {{QString::fromUtf8("destination"), kDestination}});
    // reserveAsk has just kept a copy of the earlier state, so storeReviewOpenedAt is still in it.
    const std::optional<RatingState> kept = gate_.cachedState();
    const bool ratedInStore = kept && kept->storeReviewOpenedAt;
    QCoro::Task<RatingPromptResponse> prompt = deps_.surface->showDialog(ratedInStore);
    const RatingPromptResponse answer = co_await std::move(prompt);
    if (!self || !sameAccount(uid)) co_return;  // the reservation stays as the record of the ask
    telemetry(QString::fromUtf8("rating_prompt_response"),
              {{QString::fromUtf8("response"), ratingPromptResponseName(answer)}, {QString::fromUtf8("destination"), kDestination}});
    // A failed write is only logged, so a user who answered "sure" still reaches the review page.
    try {
        co_await recordPromptResponse(answer);
    } catch (const std::exception &e) {
        logger().w("Rating prompt response persistence failed", exceptionText(e));
    }
    if (!self) co_return;
    if (answer == RatingPromptResponse::sure && sameAccount(uid)) {
        recordStoreListingOpened(QString::fromUtf8("prompt"));
        try {
            co_await openAppStoreRatingPage();
        } catch (...) {
        }
    }
}

QCoro::Task<void> RatingRequestService::recordPromptResponse(RatingPromptResponse response) {
    QPointer<RatingRequestService> self(this);
    const std::optional<QString> uid = deps_.environment->currentUserUid();
    std::optional<RatingState> stored = gate_.cachedStateFor(uid);
    // Nothing is cached for this account, so the state is read first; otherwise an earlier "sure"
    // or prompt date would be overlooked below.
    if (!stored) stored = co_await gate_.readState(true);
    if (!self || !sameAccount(uid)) co_return;
    RatingState state = stored.value_or(RatingState{});
    if (state.g2LastResponse == RatingPromptResponse::sure) response = RatingPromptResponse::sure;  // never downgraded
    // After a reservation the date is already set, so just the response is written and the 60 days
    // keep running from the reservation. A date is added only when there was none.
    const bool hadDate = state.g2LastPromptDate.has_value();
    state.g2LastResponse = response;
    if (!hadDate) state.g2LastPromptDate = Clock::instance().now();
    // Kept before the write, unlike in reserveAsk: the user has answered, and the cache should
    // know it even if writeState throws. That exception goes on to the caller.
    gate_.keep(uid, state);
    firebase::Map map{{QString::fromUtf8("g2LastResponse"), firebase::Value(ratingPromptResponseName(response))}};
    if (!hadDate) map.set(QString::fromUtf8("g2LastPromptDate"), firebase::FieldValue::serverTimestamp());
    QCoro::Task<void> write = deps_.surface->writeState(std::move(map));
    co_await std::move(write);
}

void RatingRequestService::recordStoreListingOpened(const QString &source, const std::optional<QString> &destination) {
    telemetry(QString::fromUtf8("rating_store_listing_opened"),
              {{QString::fromUtf8("source"), source}, {QString::fromUtf8("destination"), destination.value_or(kDestination)}});
}

QCoro::Task<void> RatingRequestService::openAppStoreRatingPage() { return openReviewPage(); }
QCoro::Task<void> RatingRequestService::openG2ReviewPage() { return openReviewPage(); }

// Records the opening only after openUrl succeeded, since g2OpenedAt ends all further asks. When
// the platform does not support reviews or the page did not open, the state stays untouched.
QCoro::Task<void> RatingRequestService::openReviewPage() {
    if (!PlatformInit::isReviewSupported()) co_return;
    QPointer<RatingRequestService> self(this);
    const std::optional<QString> uid = deps_.environment->currentUserUid();
    if (!deps_.surface->openUrl(DeploymentConfig::current().g2ReviewUrl)) co_return;
    if (!self || !sameAccount(uid)) co_return;
    RatingState state = gate_.cachedStateFor(uid).value_or(RatingState{});
    if (!state.g2OpenedAt) state.g2OpenedAt = Clock::instance().now();
    gate_.keep(uid, state);
    try {
        QCoro::Task<void> write =
            deps_.surface->writeState(firebase::Map{{QString::fromUtf8("g2OpenedAt"), firebase::FieldValue::serverTimestamp()}});
        co_await std::move(write);
    } catch (const std::exception &e) {
        // The page is already open at this point, so the failure is not passed on; the cached
        // g2OpenedAt still holds back further asks.
        logger().w("Review opened state persistence failed", exceptionText(e));
    }
}
