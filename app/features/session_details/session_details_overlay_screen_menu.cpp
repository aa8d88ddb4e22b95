// The overlay's header menu: which actions it offers and in which order, the bookmark link of the
// session in the web app, the recap e-mail sent again, a picked recording attached to a session
// without one, and the export of the session to the user's webhooks.
#include "features/session_details/session_details_overlay_screen.h"

#include "core/config/deployment_config.h"
#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

#include <chrono>
#include <cmath>

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

QStringList session_details::buildSessionDetailsMenuActionOrder(bool canAttachAudio, bool hasFirestoreId, bool hasRecap,
                                                                bool isSharedNotOwned, bool recapEmailsDisabled,
                                                                bool shareLinksAvailable, bool teamShareAvailable) {
    QStringList actions;
    if (!isSharedNotOwned && hasFirestoreId) actions << QStringLiteral("copy_link");
    if (!isSharedNotOwned && (shareLinksAvailable || teamShareAvailable)) actions << QStringLiteral("invite");
    if (!isSharedNotOwned && hasRecap && !recapEmailsDisabled) actions << QStringLiteral("resend_recap");
    if (!isSharedNotOwned && hasFirestoreId) actions << QStringLiteral("export_webhook");
    actions << QStringLiteral("share") << QStringLiteral("download");
    if (!isSharedNotOwned && canAttachAudio) actions << QStringLiteral("attach_audio");
    return actions;
}

QStringList SessionDetailsOverlayScreen::menuActions() const {
    if (detailsController_ && detailsController_->sessionState()->isLive()) return {};
    const SessionRecord &session = shownRecord();
    const bool hasRecap = !session.recap.isEmpty();
    const bool hasFirestoreId = !session.firestoreId.value_or(QString()).isEmpty();
    // A recap e-mail that cannot be sent here counts as turned off. An organisation member invites
    // through the team share sheet.
    const bool recapEmailsOff = !sources_ || !sources_->recapEmailAvailable() || sources_->recapEmailsDisabled();
    const bool shareLinks = sources_ && sources_->shareLinksAvailable();
    QStringList actions = session_details::buildSessionDetailsMenuActionOrder(canAttachAudio(), hasFirestoreId, hasRecap, isSharedNotOwned(),
                                                                              recapEmailsOff, shareLinks,
                                                                              sources_ && sources_->teamShareAvailable());
    // The webhook export only with a webhook export given.
    if (!webhookExport_) actions.removeAll(QStringLiteral("export_webhook"));
    // Last, the removal from the team topic whose screen opened the session.
    if (inputs_.onRemoveFromTeamTopic) actions << QStringLiteral("remove_from_team");
    return actions;
}

bool SessionDetailsOverlayScreen::canAttachAudio() const {
    if (inputs_.isActive) return false;
    const SessionRecord &session = shownRecord();
    if (!session.localId) return false;
    // Only once the check of this version of the session found no recording.
    if (audioCheckRevision_ != sessionDataRevision_ || audioAvailable_ != std::optional<bool>(false)) return false;
    // A stored path that still names a file keeps it, playable or not.
    const std::optional<QString> path = audioFilePath();
    if (path && !path->isEmpty() && QFileInfo(*path).isFile()) return false;
    const bool hasICloudAudio = session.icloudAudioAvailable && !session.icloudAudioKey.isEmpty();
    return !hasICloudAudio;
}

void SessionDetailsOverlayScreen::attachAudio() {
    const SessionRecord session = session_record::recordOf(sessionData_);
    if (!canAttachAudio() || !session.localId) return;
    const double minutes = session.durationNumber ? std::trunc(*session.durationNumber) : 0;
    emit attachAudioRequested(*session.localId, std::isfinite(minutes) && std::abs(minutes) < 1e9 ? int(minutes) : 0);
}

void SessionDetailsOverlayScreen::applyAttachedAudio(qint64 localId, const QString &path) {
    // The flow ends after the user may have moved on: only the session it was started for takes the
    // path, and only while the account the session was loaded for is still signed in.
    if (isDisposed_ || path.isEmpty() || currentUserId() != loadUserId_ ||
        !session_details::matchesSessionIdentity(&sessionData_, Json(localId), Json()))
        return;
    Json copy = sessionData_;
    copy["audio_file_path"] = path.toStdString();
    updateSessionData(std::move(copy));
    // The audio bar checks the new file.
    audioCheckRevision_ = -1;
    setAudioAvailable(std::nullopt);
}

QCoro::Task<void> SessionDetailsOverlayScreen::handleResendRecapEmail() {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    // Fixed English texts.
    const auto fail = [&t](const char *line, const QString &text, bool warning) {
        if (warning) logger().w(QString::fromLatin1(line));
        else logger().e(QString::fromLatin1(line), LogError("No session to send"));
        (void)ToastService::showError(t.error(), ToastService::described(text));
    };
    const SessionRecord session = session_record::recordOf(sessionData_);
    QString sessionId = session.firestoreId.value_or(QString());
    if (session.localId) sessionId = QString::number(*session.localId);
    if (sessionId.isEmpty()) {
        fail("Cannot resend recap email: Session ID is null or invalid.", QStringLiteral("Could not determine session ID to resend email."),
             true);
        co_return;
    }
    logger().i(QStringLiteral("Attempting to resend recap email for session: ") + sessionId);
    if (sessionData_.empty()) {
        fail("Cannot resend recap email: sessionData.value is empty.", QStringLiteral("Session data is missing. Cannot resend email."), false);
        co_return;
    }
    QPointer<SessionDetailsSources> sources = sources_;
    if (!sources) co_return;
    Json copy = sessionData_;
    copy["meeting_minutes"] = session.meetingMinutes.toStdString();
    // The controller shows its own success or error toast.
    auto sending = sources->resendRecapEmail(std::move(copy));
    co_await std::move(sending);
}

QCoro::Task<void> SessionDetailsOverlayScreen::removeFromTeamTopic() {
    if (!inputs_.onRemoveFromTeamTopic) co_return;
    QPointer self(this);
    // The opener's action is held here: the overlay may go while it runs.
    const std::function<QCoro::Task<bool>()> remove = inputs_.onRemoveFromTeamTopic;
    const bool removed = co_await remove();
    if (!removed || !self || self->isDisposed_) co_return;
    emit self->closeRequested();
}

void SessionDetailsOverlayScreen::copyText(const QString &text) const {
    if (copyText_) {
        copyText_(text);
    } else if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
    }
}

void SessionDetailsOverlayScreen::copySessionLink() {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    const QString cloudId = session_record::cloudIdOf(sessionData_).value_or(QString());
    if (cloudId.isEmpty()) {
        logger().w(QStringLiteral("Attempted to copy link for session without firestore_id"));
        (void)ToastService::showError(t.error(), ToastService::described(t.couldNotCopyLinkNoSyncError()));
        return;
    }
    // A build whose web app address is a placeholder has no bookmark to hand out.
    const QString origin = DeploymentConfig::current().webAppOrigin;
    if (!isConfiguredAddress(origin)) {
        logger().w(QStringLiteral("Attempted to copy a session link without a configured web app address"));
        (void)ToastService::showError(t.error(), ToastService::described(t.sessionLinkAddressNotConfigured()));
        return;
    }
    copyText(origin + QStringLiteral("/#/session/") + cloudId);
    ToastService::showSuccess(t.linkCopiedTitle(), ToastService::described(t.sessionLinkCopiedSuccess()));
}

QCoro::Task<void> SessionDetailsOverlayScreen::exportToWebhook() {
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    SessionWebhookExport *exporter = webhookExport_;
    if (!exporter) co_return;
    const auto failed = [&t] { (void)ToastService::showError(t.error(), ToastService::described(t.webhookExportError())); };
    // The session and the account the export began for: when either changed during a wait or a
    // dialog, nothing is sent (it would send the newer session) and no result is shown.
    const SessionRecord started = session_record::recordOf(sessionData_);
    const std::optional<QString> sessionId = started.idText;
    const std::optional<QString> cloudId = started.firestoreId;
    const std::optional<QString> account = currentUserId();
    const auto stillFor = [&] {
        return self && !isDisposed_ && webhookExport_ == exporter && currentUserId() == account &&
               session_details::matchesSessionIdentity(&sessionData_, sessionId, cloudId);
    };
    try {
        // The webhooks may still be loading; wait for them, within a limit.
        if (exporter->isLoading()) {
            int waited = 0;
            while (exporter->isLoading() && waited < kWebhookLoadWaitMs) {
                auto step = Clock::instance().sleep(std::chrono::milliseconds(kWebhookLoadStepMs));
                co_await std::move(step);
                if (!stillFor()) co_return;
                waited += kWebhookLoadStepMs;
            }
            if (exporter->isLoading()) {
                logger().w(QStringLiteral("Webhooks still loading after the wait; export not sent"));
                failed();
                co_return;
            }
        } else if (exporter->webhooks().empty()) {
            auto fetch = exporter->fetchWebhooks();
            co_await std::move(fetch);
            if (!stillFor()) co_return;
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error exporting to webhook"), e);
        if (stillFor()) failed();
        co_return;
    }
    std::vector<SessionWebhookExport::Webhook> subscribed;
    for (const auto &webhook : exporter->webhooks())
        if (webhook.enabled && webhook.events.contains(QStringLiteral("session.exported"))) subscribed.push_back(webhook);
    if (subscribed.empty()) {
        ToastService::showWarning(t.noWebhooksConfigured(), ToastService::described(t.noWebhooksConfiguredMessage()));
        co_return;
    }
    QStringList targets;
    if (subscribed.size() == 1) {
        targets << subscribed.front().id;
    } else {
        auto choose = exporter->chooseWebhooks(subscribed);
        targets = co_await std::move(choose);
        if (!stillFor() || targets.isEmpty()) co_return;
    }
    auto confirm = exporter->confirmExport();
    const bool confirmed = co_await std::move(confirm);
    if (!stillFor() || !confirmed) co_return;
    exporter->showProgress(true);
    bool progressShown = true;
    try {
        auto send = exporter->createSessionExportedEvent(sessionData_, targets);
        const auto result = co_await std::move(send);
        if (!self || webhookExport_ != exporter) co_return;
        exporter->showProgress(false);
        progressShown = false;
        if (isDisposed_ || currentUserId() != account) co_return;
        using Result = SessionWebhookExport::Result;
        switch (result) {
        case Result::Success:
            ToastService::showSuccess(t.success(), ToastService::described(t.webhookExportSuccess()));
            break;
        case Result::NoWebhooksConfigured:
            ToastService::showWarning(t.noWebhooksConfigured(), ToastService::described(t.noWebhooksConfiguredMessage()));
            break;
        case Result::CloudSyncDisabled:
            ToastService::showWarning(t.cloudSyncRequired(), ToastService::described(t.cloudSyncRequiredForWebhooks()));
            break;
        case Result::MissingFirestoreId:
            (void)ToastService::showError(t.error(), ToastService::described(t.sessionNotSyncedError()));
            break;
        case Result::Error:
            failed();
            break;
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error exporting to webhook"), e);
        if (!self || webhookExport_ != exporter) co_return;
        if (progressShown) exporter->showProgress(false);
        if (!isDisposed_ && currentUserId() == account) failed();
    }
}
