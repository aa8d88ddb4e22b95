// The links the authentication repository keeps until an account's first screen is decided.
#include "features/accounts/authentication_repository.h"

#include "features/accounts/account_screen_services.h"
#include "firebase/auth.h"
#include "firebase/errors.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/accounts/app_navigator.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"
#include "runtime/json_variant.h"
#include "features/accounts/authentication_repository_log.h"

#include <QUrlQuery>
#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace {

using auth_log::info;
using auth_log::error;

}  // namespace

// ------------------------------------------------------------------------------ pending links

QCoro::Task<void> AuthenticationRepository::setPendingSessionId(QString id) {
    pendingSessionId_ = id;
    pendingSessionUid_.clear();
    PreferencesStore::instance().setString(QString::fromLatin1(kPendingSessionKey), id);
    info(QStringLiteral("Saved pending session ID for after authentication: %1").arg(id));
    co_return;
}

void AuthenticationRepository::setPendingShareLink(QString linkId) {
    pendingShareLinkId_ = std::move(linkId);
    // Read while signed in, the link is that account's: it never opens for another one.
    pendingShareLinkUid_ = signedInUid();
    info(QStringLiteral("Saved pending share link for after authentication"));
    openLateShareLink();
}

void AuthenticationRepository::openLateShareLink() {
    // The signed-in account's first screen was decided before the link was read (a launch while
    // signed in): nothing would take it any more, so it opens now, over whatever shows, as a link
    // that arrives while the App runs does.
    // Not over the onboarding or the first-run questions (language, meeting questions, cloud-sync
    // choice, region): the link waits until they lead on to another screen.
    if (!pendingShareLinkId_ || !lateLinkMayOpen(pendingShareLinkUid_)) return;
    const std::optional<QString> id = getPendingShareLink();
    if (!id) return;
    info(QStringLiteral("Opening the share link read after the first screen"));
    AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kShareLink), {{QStringLiteral("linkId"), *id}});
}

bool AuthenticationRepository::firstRunScreenShows() const {
    static const char *const kFirstRunRoutes[] = {AppNavigator::kOnboarding, AppNavigator::kLanguage, AppNavigator::kUseCase,
                                                  AppNavigator::kCloudSyncOptIn, AppNavigator::kResidency, AppNavigator::kSignupRegion};
    const QString current = AppNavigator::instance().currentRoute();
    return std::any_of(std::begin(kFirstRunRoutes), std::end(kFirstRunRoutes), [&](const char *route) { return current == QLatin1String(route); });
}

bool AuthenticationRepository::lateLinkMayOpen(QString &owner) {
    const QString uid = signedInUid();
    if (uid.isEmpty() || navigatedUid_ != uid || !AppNavigator::instance().isReady()) return false;
    if (!firstRunScreenShows()) return true;
    // Held for this account's first-run screens, the link is this account's from now on: should
    // its session end without the App's sign-out, the next account never gets it.
    if (owner.isEmpty()) owner = uid;
    return false;
}

QCoro::Task<void> AuthenticationRepository::setPendingProtectedRoute(QString route) {
    pendingProtectedRoute_ = route;
    PreferencesStore::instance().setString(QString::fromLatin1(kPendingProtectedRouteKey), route);
    info(QStringLiteral("Saved pending protected route for after authentication: %1").arg(QUrl(route).path()));
    co_return;
}

std::optional<QString> AuthenticationRepository::getPendingSessionId() {
    // Kept on disk too when it came before the start-up read the disk: opened once, not again
    // after a restart.
    if (pendingSessionId_) PreferencesStore::instance().remove(QString::fromLatin1(kPendingSessionKey));
    return takeKeptLink(pendingSessionId_, pendingSessionUid_, QStringLiteral("session"));
}

std::optional<QString> AuthenticationRepository::takeKeptLink(std::optional<QString> &kept, QString &owner, const QString &kind) {
    std::optional<QString> id = std::exchange(kept, std::nullopt);
    const QString readFor = std::exchange(owner, QString());
    // A link read while another account was signed in is dropped, not handed to this one.
    if (id && !readFor.isEmpty() && readFor != signedInUid()) {
        info(QStringLiteral("Dropped a pending %1 link kept for another account").arg(kind));
        return std::nullopt;
    }
    return id;
}

void AuthenticationRepository::openSessionLinkOnceDecided(QString id) {
    pendingSessionId_ = std::move(id);
    // Read while signed in, the link is that account's.
    pendingSessionUid_ = signedInUid();
    if (lateLinkMayOpen(pendingSessionUid_)) openLateSessionLink();
    else info(QStringLiteral("Kept the session link until the first screen is chosen"));
}

void AuthenticationRepository::openLateSessionLink() {
    if (!pendingSessionId_ || !lateLinkMayOpen(pendingSessionUid_)) return;
    const std::optional<QString> id = getPendingSessionId();
    std::function<QCoro::Task<void>(QString)> opener = sessionOpener_ ? sessionOpener_ : env_.sessionLinkOpener;
    if (!id || !opener) return;
    fireAndForget(opener(*id), QStringLiteral("[Auth] Opening the session link failed"));
}

std::optional<QString> AuthenticationRepository::getPendingShareLink() {
    return takeKeptLink(pendingShareLinkId_, pendingShareLinkUid_, QStringLiteral("share"));
}

std::optional<QString> AuthenticationRepository::takePendingProtectedRoute() {
    auto route = std::exchange(pendingProtectedRoute_, std::nullopt);
    auto &store = PreferencesStore::instance();
    const QString key = QString::fromLatin1(kPendingProtectedRouteKey);
    if (!route) route = store.getString(key);
    store.remove(key);
    if (route && route->isEmpty()) route.reset();
    return route;
}

void AuthenticationRepository::clearPendingProtectedRoute() {
    pendingProtectedRoute_.reset();
    PreferencesStore::instance().remove(QString::fromLatin1(kPendingProtectedRouteKey));
}

QCoro::Task<bool> AuthenticationRepository::consumePendingDeepLink() {
    AppNavigator &navigator = AppNavigator::instance();
    if (const auto route = takePendingProtectedRoute()) {
        const QUrl url(*route);
        info(QStringLiteral("Processing pending protected route after authentication: %1").arg(url.path()));
        QVariantMap arguments;
        for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) arguments.insert(key, value);
        navigator.replaceAll(url.path(), arguments);
        co_return true;
    }
    if (const auto id = getPendingSessionId()) {
        info(QStringLiteral("Processing pending session ID after authentication: %1").arg(*id));
        navigator.replaceAll(QString::fromLatin1(AppNavigator::kDashboard));
        try {
            if (sessionOpener_) {
                QCoro::Task<void> open = sessionOpener_(*id);
                co_await std::move(open);
            } else if (env_.sessionLinkOpener) {
                QCoro::Task<void> open = env_.sessionLinkOpener(*id);
                co_await std::move(open);
            }
        } catch (const std::exception &e) {
            error(QStringLiteral("Error navigating to pending session"), e);
            (void)ToastService::showError(QStringLiteral("Error"), {.description = QStringLiteral("Could not load the requested session.")});
        }
        co_return true;
    }
    if (const auto share = getPendingShareLink()) {
        info(QStringLiteral("Processing pending share link after authentication"));
        navigator.replaceAll(QString::fromLatin1(AppNavigator::kShareLink), {{QStringLiteral("linkId"), *share}});
        co_return true;
    }
    co_return false;
}
