// The authentication repository's sign-out: the account's end here and the reset of every
// per-account service.
#include "features/accounts/authentication_repository.h"

#include "features/accounts/account_screen_services.h"
#include "crash_reports/crash_report_client.h"
#include "firebase/auth.h"
#include "firebase/errors.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "runtime/user_data_resettable.h"
#include "features/accounts/google_sign_in_service.h"
#include "l10n/localization_manager.h"
#include "features/accounts/app_navigator.h"
#include "runtime/logger.h"
#include "features/accounts/org_auth_flow_marker.h"
#include "features/accounts/pending_onboarding_storage.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"
#include "features/accounts/user_repository.h"
#include "features/accounts/authentication_repository_log.h"
#include "features/cloud/ports.h"

#include <stdexcept>

namespace {

using auth_log::info;
using auth_log::warn;
using auth_log::error;
using account_screen_services::serviceOfType;

}  // namespace

// ------------------------------------------------------------------------------ sign-out

const QStringList &AuthenticationRepository::resetOrder() {
    // The services are reset one after another in this order, so moving a name changes what has
    // already been cleared when a service's turn comes. The names are looked up as text through
    // serviceOfType: a misspelt or unregistered one is skipped without a log line. Two further
    // services are reset after this list, in resetAllUserState.
    static const QStringList order{
        "ReferenceAnswerService", "ImportRunCoordinator", "RealtimeSyncService", "RealtimeChatService",
        "ActiveSessionController", "SessionController", "SpeakerIdentificationService", "PersonalizationSync",
        "SessionNotesCloudFill", "SessionNotesEmbeddingQueue", "ContextRetrievalService", "SearchModelAutoDownload",
        "EmbeddingService", "CompanyContextService", "AttachmentService", "TodayCalendarController",
        "SessionHistoryController", "TranscriptScreen", "TopicController", "SharedTopicController", "HighlightController",
        "ConversationHistoryController", "SessionContextController", "PlannedSessionsController",
        "CustomSessionTypeController", "CustomVocabularyController", "ShareController", "CustomPromptController",
        "MeetingPromptCoordinator", "ApplicationMeetingPrompter", "CalendarMeetingPrompter", "CalendarConnectionService",
        "DeviceCalendarService", "CalendarConnectController", "FcmTokenService", "OmiController", "UserRepository",
        "CloudSyncController", "AiProcessingController", "AccountSettingsController", "DashboardController",
        "ReferralPromptService"};
    return order;
}

// Clears what this run holds about an account, then the services, then the stored preferences. One
// failing service must not keep the next from being reset, so each has its own try and a failure
// becomes a log line. The uid is needed just for the stored keys; without one that part is
// skipped.
QCoro::Task<void> AuthenticationRepository::resetAllUserState(std::optional<QString> uid) {
    // Changed before the first await, so code that runs while this coroutine is suspended already
    // sees the new number.
    ++identityGeneration_;
    startupIdentity_.reset();
    // The uid falls back from the argument to the ready identity and then to the signed-in user.
    // This has to happen before readyIdentity_ is reset below.
    if (!uid && readyIdentity_) uid = readyIdentity_->accountId().uid;
    if (!uid && !signedInUid().isEmpty()) uid = signedInUid();
    QPointer<AuthenticationRepository> self(this);
    if (env_.speechDefaultSignedOut) {
        try {
            QCoro::Task<void> ending = env_.speechDefaultSignedOut();
            co_await std::move(ending);
        } catch (const std::exception &e) {
            warn(QStringLiteral("Failed to reset DesktopSpeechDefaultService"), e);
        }
        if (!self) co_return;
    }
    accountStateUid_.reset();
    convertedUid_.reset();
    readyIdentity_.reset();
    for (const QString &type : resetOrder()) {
        QObject *service = serviceOfType(type);
        // A dynamic_cast of a null pointer gives null, so a service that does not exist and one
        // that is not resettable are both passed over by the next line.
        auto *resettable = dynamic_cast<UserDataResettable *>(service);
        if (!resettable) continue;
        QPointer<QObject> guard(service);
        try {
            QCoro::Task<void> reset = resettable->resetUserData();
            co_await std::move(reset);
        } catch (const std::exception &e) {
            warn(QStringLiteral("Failed to reset ") + type, e);
        } catch (...) {
            warn(QStringLiteral("Failed to reset ") + type);
        }
        // Tested after each service, because every reset is a suspension in which the repository
        // may be destroyed.
        if (!self) co_return;
    }
    for (const char *name : {"SessionTracker", "WebhookEventService"}) {
        auto *resettable = dynamic_cast<UserDataResettable *>(serviceOfType(QString::fromLatin1(name)));
        if (!resettable) continue;
        try {
            QCoro::Task<void> reset = resettable->resetUserData();
            co_await std::move(reset);
        } catch (const std::exception &e) {
            warn(QStringLiteral("Failed to reset ") + QString::fromLatin1(name), e);
        } catch (...) {
            warn(QStringLiteral("Failed to reset ") + QString::fromLatin1(name));
        }
        if (!self) co_return;
    }
    try {
        clearPendingProtectedRoute();
        if (uid) {
            auto &store = PreferencesStore::instance();
            // Both removals run before either result is tested, so a refusal of the first does not
            // leave the second key behind. The throw just leads to the log line below; the reset
            // goes on.
            const bool remembered = store.remove(rememberedAccountKeyFor(*uid));
            const bool teamState = store.remove(cloud_keys::orgCloudSyncStateKeyFor(*uid));
            if (!remembered || !teamState) throw std::runtime_error("the preference store refused the removal");
        }
    } catch (const std::exception &e) {
        warn(QStringLiteral("Failed to clear local auth preferences"), e);
    }
    // The same wearable link is handled again after the next sign-in, and a meeting reminder kept
    // for the old account's regional database is dropped.
    if (env_.wearableLinkReset) env_.wearableLinkReset();
    sessions_->forgetWaitingMeetingReminder();
    // The meeting tools' stored credentials go in the background; the sign-out does not wait.
    fireAndForget(sessions_->deleteMeetingToolCredentials(), QStringLiteral("[Auth] Meeting import credentials were not deleted"),
                  FailureLogLevel::Warning);
}

QCoro::Task<void> AuthenticationRepository::logOut() {
    // The ended account's result is dropped: endAccount has already logged what failed and told
    // the user where needed.
    QCoro::Task<EndedAccount> ending = endAccount(false);
    co_await std::move(ending);
}

QCoro::Task<void> AuthenticationRepository::silentOrgReset() {
    QCoro::Task<EndedAccount> ending = endAccount(true);
    const EndedAccount ended = co_await std::move(ending);
    // Rethrown after the whole cleanup is done. The caller learns that the auth service refused
    // the sign-out, while the local state is already reset.
    if (ended.signOutFailure) std::rethrow_exception(ended.signOutFailure);
}

// The one sequence behind both kinds of sign-out. Steps that need the account's rights come first,
// then the sign-out itself, then the local cleanup, and last the publishing of the user. Most
// steps have their own try, so one failure does not stop the rest. After each await the repository
// may be gone, and the sequence then stops with what it knows so far.
QCoro::Task<AuthenticationRepository::EndedAccount> AuthenticationRepository::endAccount(bool silent) {
    // A copy of the shared pointer keeps the database alive through every suspension below.
    const std::shared_ptr<AccountDatabase> database = cloud_.database;
    const QString during = silent ? QStringLiteral(" during silent org reset") : QStringLiteral(" during logout");
    // Read now, because after the sign-out the signed-in uid no longer names the account whose
    // keys must be removed.
    const QString uid = signedInUid();
    pendingSessionId_.reset();
    pendingSessionUid_.clear();
    pendingShareLinkId_.reset();
    pendingShareLinkUid_.clear();
    navigatedUid_.reset();
    QPointer<AuthenticationRepository> self(this);
    std::exception_ptr signOutFailure;
    // The kept session could not be forgotten: a later start may sign the account back in.
    bool signOutIncomplete = false;
    // Tells one failure from all others: the cast gives null for an exception that is no
    // FirebaseAuthException, and the code then decides.
    auto isIncomplete = [](const std::exception &e) {
        const auto *authError = dynamic_cast<const firebase::FirebaseAuthException *>(&e);
        return authError && authError->code() == QLatin1String("sign-out-incomplete");
    };
    if (silent) {
        try {
            OrgAuthFlowMarker::clearSignInStarting();
        } catch (const std::exception &e) {
            warn(QStringLiteral("Could not clear org sign-in-starting flag during account switch"), e);
        }
    }
    try {
        if (env_.sessionHistoryLogoutCleanup) {
            try {
                QCoro::Task<void> cleaning = env_.sessionHistoryLogoutCleanup();
                co_await std::move(cleaning);
            } catch (const std::exception &e) {
                error(QStringLiteral("Error cleaning up session history") + during, e);
            }
            if (!self) co_return EndedAccount{signOutFailure};
        }
        // The local shared pointer keeps the messaging object alive while its logout is awaited.
        // Without an open support chat the step is skipped.
        if (const std::shared_ptr<AccountMessaging> messaging = env_.messaging; messaging->hasSupportChat()) {
            try {
                QCoro::Task<void> leaving = messaging->logOutOfSupportChat();
                co_await std::move(leaving);
            } catch (const std::exception &e) {
                error(QStringLiteral("Error logging out of Intercom") + during, e);
            }
            if (!self) co_return EndedAccount{signOutFailure};
        }
        try {
            // Later crash reports carry no account.
            CrashReportClient::instance().clearUser();
        } catch (const std::exception &e) {
            error(QStringLiteral("Error clearing Sentry user") + during, e);
        }
        // The push-token document is deleted while the account can still write it.
        if (auto *fcm = dynamic_cast<UserDataResettable *>(serviceOfType(QStringLiteral("FcmTokenService")))) {
            try {
                QCoro::Task<void> reset = fcm->resetUserData();
                co_await std::move(reset);
            } catch (const std::exception &e) {
                warn(QStringLiteral("Failed to reset FcmTokenService"), e);
            }
            if (!self) co_return EndedAccount{signOutFailure};
        }
        try {
            GoogleSignInService &google = GoogleSignInService::instance();
            // Awaited in this order, and both in one try: if signing out throws, the disconnect is
            // skipped and the account's end still goes on.
            co_await google.signOut();
            co_await google.disconnect();
            info(silent ? QStringLiteral("Google signOut() and disconnect() successful during silent org reset")
                        : QStringLiteral("Google signOut() and disconnect() successful - will prompt for account selection next time"));
        } catch (const std::exception &e) {
            error(QStringLiteral("Error signing out of Google") + during, e);
        }
        if (!self) co_return EndedAccount{signOutFailure};
        // The wearable binding is the signed-in account's own document: ended before the sign-out.
        try {
            QCoro::Task<void> ending = sessions_->endWearableBinding();
            co_await std::move(ending);
        } catch (const std::exception &e) {
            warn(QStringLiteral("Failed to end OMI binding") + during, e);
        }
        if (!self) co_return EndedAccount{signOutFailure};
        if (silent) {
            // The reset goes on; the caller learns of the failed sign-out afterwards.
            try {
                if (firebase::FirebaseAuth *a = auth()) co_await a->signOut();
            } catch (const std::exception &e) {
                signOutFailure = std::current_exception();
                signOutIncomplete = isIncomplete(e);
                error(QStringLiteral("Error signing out of Firebase Auth during silent org reset"), e);
            }
        } else {
            try {
                if (firebase::FirebaseAuth *a = auth()) co_await a->signOut();
            } catch (const std::exception &e) {
                // Signed out of this run all the same: the sequence goes on, and the user is told.
                if (!isIncomplete(e)) throw;
                signOutIncomplete = true;
                error(QStringLiteral("Sign-out incomplete: the saved sign-in is still in the keyring"), e);
            }
        }
        if (!self) co_return EndedAccount{signOutFailure};
        if (!silent) {
            try {
                // Cleared for a normal logout alone; a silent reset is part of an organisation
                // switch and leaves this marker in place.
                OrgAuthFlowMarker::clear();
            } catch (const std::exception &e) {
                warn(QStringLiteral("Could not clear org-auth marker during logout"), e);
            }
        }
    } catch (const std::exception &e) {
        error(QStringLiteral("Error") + during, e);
    }
    if (!self) co_return EndedAccount{signOutFailure};
    // Done after the sign-out steps, since the wearable binding and the push-token document are
    // the account's own cloud data and are ended above.
    database->closeRegional();
    database->resetAccessor();
    try {
        // With an empty uid the key below would be the bare prefix, which belongs to no account,
        // so the per-account removals are skipped.
        if (!uid.isEmpty()) {
            database->clearCachedRegion(uid);
            if (!PreferencesStore::instance().remove(QStringLiteral("pending_email_change_") + uid))
                warn(QStringLiteral("Failed to clear pending email change flag"));
        }
        lastKnownEmail_.reset();
        // An empty uid is passed as nullopt, which lets resetAllUserState try its own fallbacks
        // instead of building keys from an empty text.
        const std::optional<QString> resetUid = uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
        QCoro::Task<void> reset = resetAllUserState(resetUid);
        co_await std::move(reset);
        if (!self) co_return EndedAccount{signOutFailure};
        Settings::clearUserDataPreferences();
        PendingOnboardingStorage::clear();
        initialScreenUid_.reset();
        // A silent reset leaves the next screen to the first-screen choice of the signed-out user.
        if (!silent) AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kWelcome));
    } catch (const std::exception &e) {
        error(silent ? QStringLiteral("Error during silent org reset cleanup") : QStringLiteral("Error during logout cleanup"), e);
        // The welcome screen is shown even when the cleanup failed, so the user is not left on a
        // screen of the ended account.
        if (!silent) AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kWelcome));
    }
    if (!self) co_return EndedAccount{signOutFailure};
    // The uid is asked for again and not assumed empty: if the auth service kept the user after a
    // failed sign-out, that user is published.
    publishUser(signedInUid());
    // Shown last, after the screens were replaced, and persistent, so the notice stays on the
    // screen the user ends up on.
    if (signOutIncomplete) {
        const AppLocalizations texts = LocalizationManager::currentOrEnglish();
        (void)ToastService::showError(texts.signOutIncompleteTitle(),
                                      {.description = texts.signOutIncompleteDescription(), .persistent = true});
    }
    co_return EndedAccount{signOutFailure};
}
