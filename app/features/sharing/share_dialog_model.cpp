/*
 * Holds the choices made in a share sheet and passes them to the registered controller, whose
 * change signals it forwards as its own changed(). open() attaches to the current controller and
 * clears that controller's dialog state, so it should run before a sheet is used again. The
 * invokable actions start coroutines that check their input, await the controller and then act on
 * the result. Since the sheet or the controller may disappear during the wait, these coroutines
 * hold weak pointers and use shown_ to decide whether the user still gets a toast or a copied
 * link.
 */
#include "features/sharing/share_dialog_model.h"

#include "core/config/deployment_config.h"

#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

// One controller pointer is shared by all sheets. As a QPointer it becomes null when the
// controller is destroyed, and the sheets then behave as if none were registered.
QPointer<ShareController> &installed() {
    static QPointer<ShareController> controller;
    return controller;
}

AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// Locale names use an underscore and the date formatter is given a hyphen: "pt_BR" becomes
// "pt-BR". Without a localization manager the code is "en".
QString languageCode() {
    auto *manager = LocalizationManager::current();
    QString name = manager ? manager->localeName() : QStringLiteral("en");
    return name.replace(u'_', u'-');
}

// The allowed expiry periods in days, in display order; 0 stands for a link that never expires.
constexpr int kExpiryChoices[] = {7, 30, 90, 0};

}  // namespace

ShareDialogModel::ShareDialogModel(QObject *parent) : QObject(parent) { follow(); }

// Models that already exist keep their controller until their next open(), which calls follow().
void ShareDialogModel::setController(ShareController *controller) { installed() = controller; }

// Runs on construction and on every open(), so it must not pile up connections: the stored one is
// dropped before a new one is made, and the busyChanged one is unique. Otherwise each reopening
// would add another changed() per controller change.
void ShareDialogModel::follow() {
    controller_ = installed();
    QObject::disconnect(controllerConnection_);
    if (controller_) controllerConnection_ = connect(controller_, &ShareController::dialogStateChanged, this, &ShareDialogModel::changed);
    if (controller_) connect(controller_, &ShareController::busyChanged, this, &ShareDialogModel::changed, Qt::UniqueConnection);
}

void ShareDialogModel::setItemType(const QString &type) {
    if (itemType_ == type) return;
    itemType_ = type;
    // Both signals are needed: isSession and segments are announced by itemChanged, while heading,
    // which also depends on the type, is announced by changed.
    emit itemChanged();
    emit changed();
}

void ShareDialogModel::setItemId(const QString &id) {
    if (itemId_ == id) return;
    itemId_ = id;
    emit itemChanged();
}

void ShareDialogModel::setTitle(const QString &title) {
    if (title_ == title) return;
    title_ = title;
    emit itemChanged();
}

void ShareDialogModel::setPublicOnly(bool publicOnly) {
    if (publicOnly_ == publicOnly) return;
    publicOnly_ = publicOnly;
    emit itemChanged();
    emit changed();
}

// method_ stays empty until the user picks something, and until then the answer follows
// publicOnly. Once picked, the choice wins over that default and also survives open().
QString ShareDialogModel::method() const {
    if (method_) return *method_;
    return publicOnly_ ? QStringLiteral("public") : QStringLiteral("email");
}

void ShareDialogModel::setMethod(const QString &method) {
    // Compared with the effective method, so choosing the current default stores nothing and the
    // default can still change with publicOnly.
    if (method == this->method()) return;
    if (method != QLatin1String("email") && method != QLatin1String("link") && method != QLatin1String("public")) return;
    // A topic has no public link, which matches segments() leaving that entry out.
    if (method == QLatin1String("public") && !isSession()) return;
    method_ = method;
    emit changed();
}

QString ShareDialogModel::heading() const {
    const AppLocalizations t = texts();
    if (method() == QLatin1String("public")) return t.createPublicLinkTitle();
    return isSession() ? t.inviteToViewSession() : t.inviteToViewTopic();
}

QStringList ShareDialogModel::segments() const {
    if (publicOnly_) return {};
    QStringList out{QStringLiteral("email"), QStringLiteral("link")};
    if (isSession()) out << QStringLiteral("public");
    return out;
}

void ShareDialogModel::setEmail(const QString &email) {
    if (email_ == email) return;
    email_ = email;
    emit changed();
}

QVariantList ShareDialogModel::scopeFlags() const {
    return {scope_.recap, scope_.minutes, scope_.todos, scope_.sessionNotes, scope_.transcript, scope_.chat};
}

void ShareDialogModel::setScopeFlag(int index, bool on) {
    // The order must stay the same as in scopeFlags(), because QML addresses a flag by its
    // position there: index 3 is sessionNotes in both.
    bool *flags[] = {&scope_.recap, &scope_.minutes, &scope_.todos, &scope_.sessionNotes, &scope_.transcript, &scope_.chat};
    if (index < 0 || index >= 6 || *flags[index] == on) return;
    *flags[index] = on;
    emit changed();
}

void ShareDialogModel::setExpiryDays(int days) {
    // Only the listed periods are accepted; 45, for instance, is ignored and the earlier choice
    // stays.
    if (days == expiryDays_ || std::find(std::begin(kExpiryChoices), std::end(kExpiryChoices), days) == std::end(kExpiryChoices)) return;
    expiryDays_ = days;
    emit changed();
}

QString ShareDialogModel::expiryLabel(int days) {
    const AppLocalizations t = texts();
    if (days == 0) return t.publicShareNeverExpires();
    // Converted to local time before the days are added, so the date is the user's own calendar
    // day. With a local date of 10 March, 7 days gives 17 March.
    const QDateTime when = Clock::instance().now().toLocalTime().addDays(days);
    return t.publicShareExpiryOption(days, language_tables::formatMediumDate(when, languageCode()));
}

QVariantList ShareDialogModel::expiryOptions() const {
    QVariantList out;
    for (int days : kExpiryChoices) out << QVariantMap{{"days", days}, {"label", expiryLabel(days)}};
    return out;
}

// This and the getters below keep no copy: they read the controller at each call and give an empty
// or false value without one.
QString ShareDialogModel::errorMessage() const { return controller_ ? controller_->errorText() : QString(); }
QString ShareDialogModel::generatedLink() const { return controller_ ? controller_->generatedLink() : QString(); }
bool ShareDialogModel::isSendingEmail() const { return controller_ && controller_->isSendingEmail(); }
bool ShareDialogModel::isGeneratingLink() const { return controller_ && controller_->isGeneratingLink(); }
bool ShareDialogModel::isCreatingPublicLink() const { return controller_ && controller_->isCreatingPublicLink(); }
bool ShareDialogModel::isRevoking() const { return controller_ && controller_->busy(); }
bool ShareDialogModel::hasPublicResult() const { return controller_ && controller_->publicLinkResult().has_value(); }
QString ShareDialogModel::publicShareUrl() const { return hasPublicResult() ? controller_->publicLinkResult()->shareUrl : QString(); }
bool ShareDialogModel::generatedLinkConfigured() const { return isConfiguredAddress(generatedLink()); }
bool ShareDialogModel::publicShareUrlConfigured() const { return isConfiguredAddress(publicShareUrl()); }

QString ShareDialogModel::publicExpiryText() const {
    if (!hasPublicResult()) return {};
    const AppLocalizations t = texts();
    // A result without an expiry date is a link that never expires, the counterpart of sending no
    // day count when it was created.
    const auto &expires = controller_->publicLinkResult()->expiresAt;
    return expires ? t.publicShareExpiresOn(language_tables::formatMediumDate(*expires, languageCode())) : t.publicShareNeverExpires();
}

void ShareDialogModel::open() {
    // Must precede the reset, so that the controller being cleared is the one now registered and
    // its signal reaches this sheet. The typed address, scope flags and expiry choice are kept.
    follow();
    shown_ = true;
    if (controller_) controller_->resetDialogState();
    // Emitted here too because without a controller no other signal would tell the sheet to
    // update.
    emit changed();
}

// The text goes to the clipboard in any case; only the confirmation depends on the sheet being
// shown.
void ShareDialogModel::copy(const QString &text, const QString &description) {
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    if (shown_) ToastService::showSuccess(texts().linkCopiedTitle(), ToastService::described(description));
}

// QML cannot await a task, so the invokable methods start the matching Now coroutine and leave it
// running. Code that needs to know when the work is done can await the Now version.
void ShareDialogModel::sendInvitation() { fireAndForget(sendInvitationNow(), QStringLiteral("[ShareDialog] Sending the invitation failed")); }

QCoro::Task<void> ShareDialogModel::sendInvitationNow() {
    QPointer self(this);
    QPointer<ShareController> controller = controller_;
    if (!controller) co_return;
    const QString address = email_.trimmed();
    if (address.isEmpty()) {
        // The message goes through the controller because errorMessage reads its text from there.
        // Only an empty address is caught here, and no request is started for it.
        controller->setErrorText(texts().pleaseEnterEmailAddress());
        co_return;
    }
    auto sending = controller->shareViaEmail(address, itemId_, title_, itemType_);
    const std::optional<ShareController::Json> result = co_await std::move(sending);
    // Having a result is not enough: a failed preparation also returns one, with success false. A
    // missing success field counts as false too.
    if (!self || !self->shown_ || !result || result->value("success", false) != true) co_return;
    // A handler may destroy the sheet, so the lines after this use only the local address and
    // static functions, no members.
    emit self->closeRequested();
    // A fixed English text.
    (void)ToastService::showInfo(texts().invitationSent(),
                           ToastService::described(QStringLiteral("We're sending an invitation to %1. They'll receive the link shortly.").arg(address)));
}

void ShareDialogModel::generateLink() { fireAndForget(generateLinkNow(), QStringLiteral("[ShareDialog] Making the link failed")); }

// Nothing of the sheet is used after the wait, so only the controller is held weakly. shareViaLink
// has normally stored the link already, and the setter then ignores the equal value.
QCoro::Task<void> ShareDialogModel::generateLinkNow() {
    QPointer<ShareController> controller = controller_;
    if (!controller) co_return;
    auto making = controller->shareViaLink(itemId_, title_, itemType_);
    const std::optional<QString> url = co_await std::move(making);
    if (url && controller) controller->setGeneratedLink(*url);
}

void ShareDialogModel::copyLink() {
    const QString link = generatedLink();
    if (!isConfiguredAddress(link)) return;
    copy(link, texts().invitationLinkCopied());
}

void ShareDialogModel::createPublicLink() { fireAndForget(createPublicLinkNow(), QStringLiteral("[ShareDialog] Making the public link failed")); }

QCoro::Task<void> ShareDialogModel::createPublicLinkNow() {
    QPointer self(this);
    QPointer<ShareController> controller = controller_;
    // Without a chosen part there is nothing to publish, and the busy test keeps a second press
    // from creating a second link.
    if (!controller || !scope_.any() || controller->isCreatingPublicLink()) co_return;
    // The choice 0 is sent as no value, and 30 is sent as 30.
    const std::optional<int> days = expiryDays_ == 0 ? std::nullopt : std::optional<int>(expiryDays_);
    auto creating = controller->createPublicLink(days, scope_, itemId_, title_);
    // If the sheet has closed meanwhile, the clipboard is left alone, as the user may have copied
    // something else since.
    const std::optional<PublicShareLinkResult> result = co_await std::move(creating);
    // A new public link always lands on the clipboard.
    if (self && self->shown_ && result && isConfiguredAddress(result->shareUrl)) self->copy(result->shareUrl, texts().publicShareLinkCopied());
}

void ShareDialogModel::copyPublicLink() {
    if (hasPublicResult() && publicShareUrlConfigured()) copy(publicShareUrl(), texts().publicShareLinkCopied());
}

void ShareDialogModel::revokePublicLink() { fireAndForget(revokePublicLinkNow(), QStringLiteral("[ShareDialog] Revoking the public link failed")); }

QCoro::Task<void> ShareDialogModel::revokePublicLinkNow() {
    QPointer self(this);
    QPointer<ShareController> controller = controller_;
    if (!controller || !controller->publicLinkResult()) co_return;
    // The id is copied before the wait because the stored result can be cleared or replaced while
    // the revocation runs.
    const QString linkId = controller->publicLinkResult()->linkId;
    auto revoking = controller->revokeShareLink(linkId);
    const bool revoked = co_await std::move(revoking);
    // On success the link is removed from the controller even if the sheet has closed. The error
    // toast, by contrast, appears only while the sheet is shown.
    if (revoked) {
        // Only the revoked link leaves: a sheet opened meanwhile may show a newer one.
        if (controller && controller->publicLinkResult() && controller->publicLinkResult()->linkId == linkId)
            controller->clearPublicLinkResult();
    } else if (self && self->shown_) {
        (void)ToastService::showError(texts().error(), ToastService::described(texts().failedToRevokeAccess()));
    }
}
