/*
 * Decides whether the team admin entry is shown and opens the organisation page. The model works
 * through an Environment of functions, by default bound to the authentication repository. At
 * construction and after each change of user it resolves the account identity in the background,
 * and a generation counter lets only the newest request set the shown flag. A failed or missing
 * identity leaves the entry hidden.
 */
#include "shell/org_team_admin_link.h"

#include "shell/shell_services.h"
#include "runtime/task_helpers.h"
#include "core/config/deployment_config.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QDesktopServices>
#include <QPointer>
#include <QTimer>

namespace {

QCoro::Task<std::optional<AccountIdentity>> resolveWith(QPointer<AuthenticationRepository> repo) {
    if (!repo) co_return std::nullopt;
    QCoro::Task<std::optional<AccountIdentity>> resolving = repo->resolveCurrentAccountIdentity();
    std::optional<AccountIdentity> identity = co_await std::move(resolving);
    co_return identity;
}

}  // namespace

OrgTeamAdminLinkModel::OrgTeamAdminLinkModel(QObject *parent) : OrgTeamAdminLinkModel(appEnvironment(), parent) {}

OrgTeamAdminLinkModel::OrgTeamAdminLinkModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    // Filled in for a passed-in environment too, so openAdmin() can call it without a check.
    if (!env_.openUrl) env_.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    start();
}

OrgTeamAdminLinkModel::Environment OrgTeamAdminLinkModel::appEnvironment() {
    Environment e;
    QPointer<AuthenticationRepository> repo = ShellServicesHost::app().services().authentication;
    if (!repo) return e;
    e.signedInUid = [repo] { return repo ? repo->firebaseUserUid() : QString(); };
    e.resolveIdentity = [repo] { return resolveWith(repo); };
    e.watchUser = [repo](QObject *receiver, std::function<void()> changed) {
        if (repo) QObject::connect(repo.data(), &AuthenticationRepository::firebaseUserChanged, receiver, std::move(changed));
    };
    return e;
}

void OrgTeamAdminLinkModel::start() {
    if (!env_.signedInUid || !env_.resolveIdentity) return;  // no repository: empty for good
    uid_ = env_.signedInUid();
    if (!uid_.isEmpty()) fireAndForget(resolve(uid_, ++generation_), QStringLiteral("Team admin entry failed"));
    if (env_.watchUser) env_.watchUser(this, [this] { userChanged(); });
}

// The check is repeated in the timer because the user may change back: going from A to B and back
// to A before it fires leaves the entry untouched.
void OrgTeamAdminLinkModel::userChanged() {
    if (env_.signedInUid() == uid_) return;
    // After the next frame, and only while the user still differs.
    QTimer::singleShot(0, this, [this] {
        const QString uid = env_.signedInUid();
        if (uid == uid_) return;
        uid_ = uid;
        // Hidden before the new identity is known, so the previous user's entry does not linger.
        // The generation rises on sign-out as well, which discards an answer still under way.
        setShown(false);
        ++generation_;
        if (!uid_.isEmpty()) fireAndForget(resolve(uid_, generation_), QStringLiteral("Team admin entry failed"));
    });
}

QCoro::Task<void> OrgTeamAdminLinkModel::resolve(QString uid, quint64 generation) {
    // The model can be destroyed while the identity is awaited, so `self` is tested before any
    // member is touched.
    QPointer self(this);
    std::optional<AccountIdentity> identity;
    try {
        auto resolving = env_.resolveIdentity();
        identity = co_await std::move(resolving);
    } catch (const std::exception &e) {
        if (self) logger().w(QStringLiteral("[OrgTeamAdminLink] Account identity unavailable: ") + exceptionText(e));
        identity.reset();
    }
    // A request started as generation 1 that ends after a change of user has raised the counter to
    // 2 is dropped here.
    if (!self || generation != generation_) co_return;
    // The current uid is compared as well, since userChanged() raises the generation only on a
    // later event loop turn and a change may still be waiting there.
    const bool admin = identity && identity->accountId().uid == uid && env_.signedInUid() == uid && identity->isOrg() &&
                       (identity->role() == QStringLiteral("owner") || identity->role() == QStringLiteral("admin"));
    setShown(admin);
}

void OrgTeamAdminLinkModel::setShown(bool shown) {
    if (shown_ == shown) return;
    shown_ = shown;
    emit shownChanged();
}

QUrl OrgTeamAdminLinkModel::adminUrl() { return QUrl(DeploymentConfig::current().webAppOrigin + QStringLiteral("/#/org")); }

bool OrgTeamAdminLinkModel::openAdmin() {
    // A placeholder web app address of this build is never opened: the entry says so instead.
    if (!isConfiguredAddress(DeploymentConfig::current().webAppOrigin)) {
        logger().w(QStringLiteral("[OrgTeamAdminLink] No web app address is configured; the organisation page is not opened"));
        const AppLocalizations t = LocalizationManager::currentOrEnglish();
        (void)ToastService::showError(t.error(), ToastService::described(t.settingsTeamAdminAddressNotConfigured()));
        return false;
    }
    const QUrl url = adminUrl();
    const bool opened = env_.openUrl(url);
    if (!opened) logger().w(QStringLiteral("[OrgTeamAdminLink] Could not open the organisation page"));
    return opened;
}
