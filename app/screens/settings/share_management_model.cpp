#include "screens/settings/share_management_model.h"

#include "controllers/share_controller.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "main/service_registry.h"
#include "runtime/task_helpers.h"
#include "utils/toast_service.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// The app language as a language-table code ("en", "en-GB").
QString languageCode() {
    auto *manager = LocalizationManager::current();
    QString name = manager ? manager->localeName() : QStringLiteral("en");
    return name.replace(u'_', u'-');
}

QVariantMap shareRow(const ShareController::Share &share, bool received) {
    const AppLocalizations t = texts();
    const QString title = share.meta.value(QStringLiteral("title"));
    QString subtitle;
    if (received) {
        const QString owner = share.meta.value(QStringLiteral("ownerName"));
        subtitle = t.sharedBy() + u' ' + (owner.isEmpty() ? QStringLiteral("Unknown") : owner);
    } else {
        subtitle = t.sharedWith(share.sharedWithEmail);
    }
    return {{"id", share.id},
            {"kind", received ? QStringLiteral("received") : QStringLiteral("own")},
            {"session", share.type == QLatin1String("session")},
            {"title", title.isEmpty() ? QStringLiteral("Untitled") : title},
            {"subtitle", subtitle},
            {"date", share.createdAt.isValid() ? language_tables::formatMediumDate(share.createdAt, languageCode()) : QString()}};
}

}  // namespace

ShareManagementModel::ShareManagementModel(QObject *parent) : QObject(parent) {
    connect(&ServiceRegistry::instance(), &ServiceRegistry::registered, this, &ShareManagementModel::follow);
    connect(&ServiceRegistry::instance(), &ServiceRegistry::removed, this, &ShareManagementModel::follow);
    follow();
}

void ShareManagementModel::follow() {
    ShareController *now = ServiceRegistry::instance().find<ShareController>();
    if (now == controller_.data()) return;
    disconnect(listsConnection_);
    controller_ = now;
    if (now) listsConnection_ = connect(now, &ShareController::sharesChanged, this, &ShareManagementModel::changed);
    emit changed();
}

void ShareManagementModel::setTab(int tab) {
    if (tab < 0 || tab > 2 || tab == tab_) return;
    tab_ = tab;
    emit changed();
}

bool ShareManagementModel::ready() const { return controller_ && controller_->listsReady(); }

QVariantList ShareManagementModel::rows() const {
    QVariantList out;
    if (!ready()) return out;
    if (tab_ == 2) {
        for (const ShareController::ShareLink &link : controller_->shareLinks())
            out << QVariantMap{{"id", link.id}, {"kind", QStringLiteral("link")}, {"displayUrl", link.displayUrl},
                               {"isPublic", link.isPublic}};
        return out;
    }
    for (const ShareController::Share &share : tab_ == 0 ? controller_->myShares() : controller_->sharedWithMe())
        out << shareRow(share, tab_ == 1);
    return out;
}

QString ShareManagementModel::emptyTitle() const {
    const AppLocalizations t = texts();
    return tab_ == 2 ? t.noShareLinksCreated() : t.noActiveShares();
}

QString ShareManagementModel::emptyText() const {
    const AppLocalizations t = texts();
    return tab_ == 1 ? t.contentSharedWithYouWillAppearHere() : t.sharesYouCreateWillAppearHere();
}

void ShareManagementModel::refresh() {
    if (controller_) controller_->refreshShares();
}

void ShareManagementModel::revoke(const QString &kind, const QString &id) {
    fireAndForget(revokeNow(kind, id), QStringLiteral("[AccountSettings] Revoking access failed"), FailureLogLevel::Warning);
}

QCoro::Task<bool> ShareManagementModel::revokeNow(QString kind, QString id) {
    QPointer<ShareController> controller = controller_;
    if (!controller) co_return false;
    QCoro::Task<bool> revoking = kind == QLatin1String("link") ? controller->revokeShareLink(id) : controller->revokeShare(id);
    const bool revoked = co_await std::move(revoking);
    const AppLocalizations t = texts();
    if (revoked)
        ToastService::showSuccess(QStringLiteral("Success"), {.description = t.accessRevoked()});
    else
        (void)ToastService::showError(QStringLiteral("Error"), {.description = t.failedToRevokeAccess()});
    co_return revoked;
}

void ShareManagementModel::copyLink(const QString &id) {
    if (!controller_) return;
    for (const ShareController::ShareLink &link : controller_->shareLinks()) {
        if (link.id != id) continue;
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(link.displayUrl);
        const AppLocalizations t = texts();
        (void)ToastService::showInfo(t.linkCopiedTitle(),
                                     {.description = link.isPublic ? t.publicShareLinkCopied() : t.invitationLinkCopied()});
        return;
    }
}
