/*
 * Presents the lists of one ShareController as maps for QML and passes refresh, revoke and copy
 * requests back to it. The sources call follow() when something changes; it re-points controller_
 * and relays the controller's sharesChanged as changed(). Nothing is cached: rows() builds its
 * maps from the controller on each read. Every map carries the id and kind that revoke() takes to
 * choose between a share and a link. setAppSources() has to come before QML makes a model, because
 * the constructor copies the pointer.
 */
#include "features/sharing/share_management_model.h"

#include "core/config/deployment_config.h"
#include "features/sharing/share_controller.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <limits>

namespace {

std::shared_ptr<sharing::ShareManagementSources> &appSources() {
    static std::shared_ptr<sharing::ShareManagementSources> sources;
    return sources;
}

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// The app language as a language-table code ("en", "en-GB").
QString languageCode() {
    auto *manager = LocalizationManager::current();
    QString name = manager ? manager->localeName() : QStringLiteral("en");
    // Turns a locale name such as "en_GB" into "en-GB"; with no current manager the result is
    // "en".
    return name.replace(u'_', u'-');
}

// The other party depends on the direction: a received share names its owner, a sent one the
// invited address. Missing names and titles get fixed words, and an invalid creation date gives an
// empty text.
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

QString cardDate(const QDateTime &when) { return language_tables::formatMediumDate(when, languageCode()); }

QVariantMap cardLine(const QString &text, const char *style) { return {{"text", text}, {"style", QString::fromLatin1(style)}}; }

}  // namespace

QVariantMap ShareManagementModel::linkCard(const ShareController::ShareLink &link) {
    const AppLocalizations t = texts();
    // An address on a placeholder host of this build is neither shown nor copied.
    const bool addressConfigured = isConfiguredAddress(link.displayUrl);
    QVariantList lines;
    // Public is tested first, so a public link gets the view lines whatever its use fields hold.
    // The "Revoked" and date lines further down are added for both sorts.
    if (link.isPublic) {
        lines << cardLine(t.publicShareSegment(), "public");
        lines << cardLine(link.expiresAt ? t.publicShareExpiresOn(cardDate(*link.expiresAt)) : t.publicShareNeverExpires(), "plain");
        // The count is 64 bits wide and the text takes an int, so it is clamped before the cast:
        // -3 shows as 0, and 3000000000 as 2147483647.
        lines << cardLine(t.publicShareViews(int(std::clamp<qint64>(link.viewCount, 0, std::numeric_limits<int>::max()))), "plain");
        lines << cardLine(link.lastViewedAt ? t.publicShareLastViewed(cardDate(*link.lastViewedAt)) : t.publicShareNeverViewed(), "plain");
        lines << (addressConfigured ? cardLine(link.displayUrl, "address") : cardLine(t.shareLinkAddressNotConfigured(), "muted"));
    } else if (link.isUsed()) {
        // Prefers the email, then the usedBy text, then "Unknown". Reading usedBy here rests on
        // isUsed() holding only when usedBy has a value.
        const QString who = link.usedByEmail && !link.usedByEmail->isEmpty() ? *link.usedByEmail
                          : !link.usedBy->isEmpty()                          ? *link.usedBy
                                                                             : QStringLiteral("Unknown");
        lines << cardLine(QStringLiteral("Used by: ") + who, "medium");
    } else {
        lines << cardLine(QStringLiteral("Single-use link (unused)"), "medium");
        if (!addressConfigured) lines << cardLine(t.shareLinkAddressNotConfigured(), "muted");
    }
    if (!link.active) lines << cardLine(QStringLiteral("Revoked"), "revoked");
    if (link.createdAt.isValid()) lines << cardLine(cardDate(link.createdAt), "muted");
    const QString title = link.meta.value(QStringLiteral("title"));
    return {{"id", link.id},
            {"kind", QStringLiteral("link")},
            {"session", link.type == QLatin1String("session")},
            {"title", title.isEmpty() ? QStringLiteral("Untitled") : title},
            {"lines", lines},
            {"displayUrl", link.displayUrl},
            {"isPublic", link.isPublic},
            // A used invitation cannot be handed on; revoking stays possible on every link.
            {"canCopy", addressConfigured && (link.isPublic || !link.usedBy)}};
}

void ShareManagementModel::setAppSources(std::shared_ptr<sharing::ShareManagementSources> sources) {
    appSources() = std::move(sources);
}

// Takes the sources installed at this moment; a later setAppSources() does not reach a model that
// already exists.
ShareManagementModel::ShareManagementModel(QObject *parent) : ShareManagementModel(appSources(), parent) {}

ShareManagementModel::ShareManagementModel(std::shared_ptr<sharing::ShareManagementSources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    // The watch reports later changes, and the direct follow() picks up a controller that is
    // already there.
    if (sources_) sources_->watch(this, [this] { follow(); });
    follow();
}

// The old connection is cut before the switch, or a former controller that still lives would keep
// triggering changed(). The signal goes out even when the controller is the same, because the
// account and policy properties read from the sources share it.
void ShareManagementModel::follow() {
    ShareController *now = sources_ ? sources_->shareController() : nullptr;
    if (now != controller_.data()) {
        disconnect(listsConnection_);
        controller_ = now;
        if (now) listsConnection_ = connect(now, &ShareController::sharesChanged, this, &ShareManagementModel::changed);
    }
    emit changed();
}

bool ShareManagementModel::outsideNoticeShown() const { return sources_ && sources_->isOrgAccount(); }

// Going through outsideNoticeShown() covers null sources and keeps the second panel from showing
// without the notice it belongs to.
bool ShareManagementModel::outsideSharingOff() const { return outsideNoticeShown() && sources_->outsideSharingDisabled(); }

void ShareManagementModel::setTab(int tab) {
    // A tab outside 0 to 2 is ignored and the selection stays; the same tab again emits nothing.
    if (tab < 0 || tab > 2 || tab == tab_) return;
    tab_ = tab;
    emit changed();
}

bool ShareManagementModel::ready() const { return controller_ && controller_->listsReady(); }

QVariantList ShareManagementModel::rows() const {
    QVariantList out;
    // ready() also proves that controller_ is not null, which the loops below depend on.
    if (!ready()) return out;
    if (tab_ == 2) {
        for (const ShareController::ShareLink &link : controller_->shareLinks()) out << linkCard(link);
        return out;
    }
    for (const ShareController::Share &share : tab_ == 0 ? controller_->myShares() : controller_->sharedWithMe())
        out << shareRow(share, tab_ == 1);
    return out;
}

// Title and text split the tabs differently: the links tab has its own title, the received tab its
// own text. Tab 1 therefore pairs noActiveShares() with contentSharedWithYouWillAppearHere().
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
    // The returned bool is dropped here because revokeNow() has already told the user the outcome.
    fireAndForget(revokeNow(kind, id), QStringLiteral("[AccountSettings] Revoking access failed"), FailureLogLevel::Warning);
}

// The parameters are taken by value so that the coroutine owns them across its suspension;
// references to the caller's strings could be gone by then.
QCoro::Task<bool> ShareManagementModel::revokeNow(QString kind, QString id) {
    QPointer<ShareController> controller = controller_;
    if (!controller) co_return false;
    // Every kind other than "link" is handled as a share, so the kind from the row has to be
    // passed on unchanged.
    QCoro::Task<bool> revoking = kind == QLatin1String("link") ? controller->revokeShareLink(id) : controller->revokeShare(id);
    // No member is used after this point, so the toast still appears when the account screen was
    // closed during the call.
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
    // Looks the link up again in the current list, so an id that has since left it copies nothing
    // and shows no toast.
    for (const ShareController::ShareLink &link : controller_->shareLinks()) {
        if (link.id != id) continue;
        // The same test that clears canCopy in linkCard(), repeated because this method can be
        // called with any id.
        if (!isConfiguredAddress(link.displayUrl)) return;
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(link.displayUrl);
        const AppLocalizations t = texts();
        (void)ToastService::showInfo(t.linkCopiedTitle(),
                                     {.description = link.isPublic ? t.publicShareLinkCopied() : t.invitationLinkCopied()});
        return;
    }
}
