/*
 * Offers the user a referral link to share and stores the answer, which sets how long the next
 * offer must wait. A scheduled run passes gate_, shows the dialog and ends in
 * recordPromptResponse, by way of handleShareTapped when the user wants to share. Nothing is
 * reserved beforehand: the prompt date is stored together with the answer. runGeneration_ ties a
 * run to the user data it began with, so a reset during the dialog makes the run drop its answer.
 * The date of the last review ask is read from the same profile, to keep the two prompts apart.
 */
#include "features/periphery/referral_prompt_service.h"

#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "core/config/deployment_config.h"
#include "runtime/logger.h"

#include <firebase/firestore.h>
#include <firebase/value.h>

#include <QPointer>

#include <stdexcept>

namespace {

constexpr qint64 kThirtyDays = 2'592'000;
const QString kFeature = QString::fromUtf8("referral_prompt");

// Looks the texts up at each call, so a run uses the language in force at that moment. Without a
// localization manager it falls back to English.
AppLocalizations texts() {
    if (auto *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QString::fromUtf8("en"), {}});
}

// Has to succeed before gate_ is built, as that initialiser dereferences both ports.
ReferralPromptService::Dependencies checked(ReferralPromptService::Dependencies dependencies) {
    if (!dependencies.environment || !dependencies.surface)
        throw std::invalid_argument("ReferralPromptService needs its environment and its surface");
    return dependencies;
}

}  // namespace

// Stored as "lastResponse" and read back by comparing with these same names. If "shared" were
// renamed, old entries would lose their response and wait 45 days instead of 180.
QString referralPromptResponseName(ReferralPromptResponse response) {
    switch (response) {
    case ReferralPromptResponse::shared: return QString::fromUtf8("shared");
    case ReferralPromptResponse::maybeLater: return QString::fromUtf8("maybeLater");
    case ReferralPromptResponse::dismissed: return QString::fromUtf8("dismissed");
    }
    return {};
}

// Used for telemetry only. A tap on share is "shareTapped" here but is stored in the profile as
// "shared".
QString referralDialogResultName(ReferralPromptDialogResult result) {
    switch (result) {
    case ReferralPromptDialogResult::shareTapped: return QString::fromUtf8("shareTapped");
    case ReferralPromptDialogResult::maybeLater: return QString::fromUtf8("maybeLater");
    case ReferralPromptDialogResult::dismissed: return QString::fromUtf8("dismissed");
    }
    return {};
}

// The last rule is nullptr where RatingRequestService passes desktopEligible: the referral prompt
// supplies no eligibility check besides its cooldown.
ReferralPromptService::ReferralPromptService(PromptThrottle &throttle, Dependencies dependencies, QObject *parent)
    : QObject(parent),
      deps_(checked(std::move(dependencies))),
      gate_(this, *deps_.environment, throttle, deps_.surface->usesPromptHost(), QString::fromUtf8("Referral prompt"),
            QString::fromUtf8("ReferralPromptService"), {kMinimumSessions, parseUserState, isInCooldown, nullptr}) {}

std::optional<ReferralPromptState> ReferralPromptService::parseReferralPromptState(const firebase::Map *map) {
    if (!map) return std::nullopt;
    ReferralPromptState s;
    if (const firebase::Value *v = map->find(QString::fromUtf8("lastResponse")); v && !v->isNull()) {
        // Stricter than the next step: a response of another type throws, while a text that
        // matches no known name just leaves the response empty.
        if (!v->isString()) throw ReferralStateShapeError("lastResponse is not a text");
        for (auto r : {ReferralPromptResponse::shared, ReferralPromptResponse::maybeLater, ReferralPromptResponse::dismissed})
            if (referralPromptResponseName(r) == v->toString()) s.lastResponse = r;
    }
    s.lastPromptDate = promptTimestamp(*map, QString::fromUtf8("lastPromptDate"));
    // A map with neither a usable response nor a date counts as no referral state at all.
    if (!s.lastResponse && !s.lastPromptDate) return std::nullopt;
    return s;
}

// Either map may be missing or null, but any other non-map throws, even for "ratingState", of
// which only one date is used. A wrong shape is thus not mistaken for "never asked".
ReferralPromptState ReferralPromptService::parseUserState(const firebase::Map &document) {
    const firebase::Value *referral = document.find(QString::fromUtf8("referralPromptState"));
    if (referral && !referral->isNull() && !referral->isMap()) throw ReferralStateShapeError("referralPromptState is not a map");
    const firebase::Value *rating = document.find(QString::fromUtf8("ratingState"));
    if (rating && !rating->isNull() && !rating->isMap()) throw ReferralStateShapeError("ratingState is not a map");
    ReferralPromptState state =
        parseReferralPromptState(referral && referral->isMap() ? &referral->map() : nullptr).value_or(ReferralPromptState{});
    if (rating && rating->isMap())
        state.ratingG2LastPromptDate = promptTimestamp(rating->map(), QString::fromUtf8("g2LastPromptDate"));
    return state;
}

bool ReferralPromptService::isInCooldown(const std::optional<ReferralPromptState> &state, const QDateTime &now) {
    // Comes before the referral's own date, so a review ask less than 30 days old holds the prompt
    // back even for a user who has never seen it.
    if (state && state->ratingG2LastPromptDate && state->ratingG2LastPromptDate->secsTo(now) < kThirtyDays) return true;
    if (!state || !state->lastPromptDate) return false;
    // An unknown or missing response gets the shorter pause, like "maybeLater" and "dismissed".
    const int pause = state->lastResponse == ReferralPromptResponse::shared ? 180 : 45;
    // With a pause of 45, 3,887,999 seconds give 44 days and the pause holds; one second more
    // gives 45 and ends it.
    const qint64 days = state->lastPromptDate->secsTo(now) / 86'400;  // whole days, rounded down
    // The stored date comes from the server's clock and can lie ahead of the local one; such a
    // date counts as still in the pause.
    return state->lastPromptDate->secsTo(now) < 0 || days < pause;
}

// Puts the link on its own line below the message. The scheme and the path are added here, so
// referralHost must be a bare host without a trailing slash.
QString ReferralPromptService::buildReferralShareText(const QString &message) {
    return message + u'\n' + QString::fromUtf8("https://") + DeploymentConfig::current().referralHost +
           QString::fromUtf8("/friend");
}

// Frees the flag at once, so a new run can start while an old dialog is still open. Raising the
// generation cuts the old run off: if it began with 0 and the value is now 1, it neither records
// its answer nor clears the flag of the newer run.
QCoro::Task<void> ReferralPromptService::resetUserData() {
    gate_.forget();
    inFlight_ = false;
    ++runGeneration_;
    co_return;
}

QCoro::Task<void> ReferralPromptService::init() {
    gate_.followAccount();
    co_return;
}

void ReferralPromptService::onClose() { gate_.stopFollowing(); }

void ReferralPromptService::scheduleAfterEngagement(QObject *cancelledWith) {
    QPointer<ReferralPromptService> self(this);
    QPointer<QObject> canceller(cancelledWith);
    const bool cancellable = cancelledWith != nullptr;
    // RatingRequestService waits one second, so when both are scheduled together its run starts
    // first.
    Clock::instance().singleShot(std::chrono::seconds(2), this, [self, canceller, cancellable] {
        // A canceller that was given but has since been destroyed stops the run; when none was
        // given, its null pointer is ignored.
        if (!self || (cancellable && !canceller)) return;
        fireAndForget(self->maybeShowPrompt(), QString::fromUtf8("Referral prompt run failed"), FailureLogLevel::Warning);
    });
}

QCoro::Task<bool> ReferralPromptService::shouldShowPrompt() { return gate_.isDue(); }

QCoro::Task<void> ReferralPromptService::maybeShowPrompt() {
    if (inFlight_) co_return;
    inFlight_ = true;
    QPointer<ReferralPromptService> self(this);
    // Taken before the first wait, to be compared after the dialog and in Clear.
    const int generation = runGeneration_;
    struct Clear {
        QPointer<ReferralPromptService> self;
        int generation;
        ~Clear() {
            // After a reset the flag may belong to a newer run, so only a run of the current
            // generation may clear it.
            if (self && self->runGeneration_ == generation) self->inFlight_ = false;
        }
    } clear{self, generation};

    if (!co_await shouldShowPrompt() || !self) co_return;
    if (!gate_.mayShowNow()) co_return;
    deps_.environment->telemetry(kFeature, QString::fromUtf8("referral_prompt_shown"), {{QString::fromUtf8("platform"), QString::fromUtf8("macos")}});
    QCoro::Task<int> counting = deps_.environment->sessionCount();
    const int sessions = co_await std::move(counting);
    if (!self) co_return;
    QCoro::Task<ReferralPromptDialogResult> prompt = deps_.surface->showDialog(sessions);
    const ReferralPromptDialogResult result = co_await std::move(prompt);
    // Signed out (or reset) while the prompt was open: the answer belongs to no account now.
    if (!self || self->runGeneration_ != generation) co_return;
    deps_.environment->telemetry(kFeature, QString::fromUtf8("referral_prompt_response"),
                                {{QString::fromUtf8("response"), referralDialogResultName(result)}});
    // Exceptions from these branches are not caught here. In a scheduled run they end in
    // fireAndForget, which is given the warning level.
    switch (result) {
    case ReferralPromptDialogResult::shareTapped: co_await handleShareTapped(); break;
    case ReferralPromptDialogResult::maybeLater: co_await recordPromptResponse(ReferralPromptResponse::maybeLater); break;
    case ReferralPromptDialogResult::dismissed: co_await recordPromptResponse(ReferralPromptResponse::dismissed); break;
    }
}

QCoro::Task<void> ReferralPromptService::handleShareTapped() {
    QPointer<ReferralPromptService> self(this);
    // Texts and link are fetched before the wait, so the copied message and the toast are in the
    // same language even if it changes during the write.
    const AppLocalizations l10n = texts();
    const QString shareText = buildReferralShareText(l10n.referralShareMessage());
    // A failed write ends the run before anything is copied.
    co_await recordPromptResponse(ReferralPromptResponse::shared);
    // The service can be destroyed during the write, and the steps below use deps_.
    if (!self) co_return;
    deps_.surface->copyText(shareText);
    deps_.surface->toast(l10n.success(), l10n.referralCopiedToast());
    deps_.environment->telemetry(kFeature, QString::fromUtf8("referral_shared"),
                                {{QString::fromUtf8("source"), QString::fromUtf8("prompt")},
                                 {QString::fromUtf8("platform"), QString::fromUtf8("macos")},
                                 {QString::fromUtf8("share_status"), QString::fromUtf8("copied")}});
}

QCoro::Task<void> ReferralPromptService::recordPromptResponse(ReferralPromptResponse response) {
    // The cache is updated first, with the local time, so the pause already applies on this device
    // if the write throws. The profile gets the server's time instead.
    gate_.keep(deps_.environment->currentUserUid(), ReferralPromptState{response, Clock::instance().now(), std::nullopt});
    firebase::Map map{{QString::fromUtf8("lastResponse"), firebase::Value(referralPromptResponseName(response))},
                      {QString::fromUtf8("lastPromptDate"), firebase::FieldValue::serverTimestamp()}};
    QCoro::Task<void> write = deps_.surface->writeState(std::move(map));
    co_await std::move(write);
}
