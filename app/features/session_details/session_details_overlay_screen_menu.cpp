// The overlay's header menu: which actions it offers and in which order, the bookmark link of the
// session in the web app, and the export of the session to the user's webhooks.
#include "features/session_details/session_details_overlay_screen.h"

#include "core/config/deployment_config.h"
#include "core/session/session_helpers.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QClipboard>
#include <QGuiApplication>

#include <chrono>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;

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
    const Json &recap = field(sessionData_, "recap");
    const bool hasRecap = recap.is_string() && !recap.get<std::string>().empty();
    const bool hasFirestoreId = !field(sessionData_, "firestore_id").is_null() && !textOf(field(sessionData_, "firestore_id")).isEmpty();
    // Sharing, recap e-mails and attaching audio are not in this build yet: no invite, no e-mail
    // policy, no audio check; the webhook export only with a webhook export given.
    QStringList actions = session_details::buildSessionDetailsMenuActionOrder(false, hasFirestoreId, hasRecap, isSharedNotOwned(),
                                                                              false, false, false);
    actions.removeAll(QStringLiteral("resend_recap"));
    if (!webhookExport_) actions.removeAll(QStringLiteral("export_webhook"));
    return actions;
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
    const Json &stored = field(sessionData_, "firestore_id");
    const QString cloudId = stored.is_null() ? QString() : textOf(stored);
    if (cloudId.isEmpty()) {
        logger().w(QStringLiteral("Attempted to copy link for session without firestore_id"));
        (void)ToastService::showError(t.error(), ToastService::described(t.couldNotCopyLinkNoSyncError()));
        return;
    }
    copyText(DeploymentConfig::current().webAppOrigin + QStringLiteral("/#/session/") + cloudId);
    ToastService::showSuccess(t.linkCopiedTitle(), ToastService::described(t.sessionLinkCopiedSuccess()));
}

QCoro::Task<void> SessionDetailsOverlayScreen::exportToWebhook() {
    QPointer self(this);
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    SessionWebhookExport *exporter = webhookExport_;
    if (!exporter) co_return;
    const auto failed = [&t] { (void)ToastService::showError(t.error(), ToastService::described(t.webhookExportError())); };
    try {
        // The webhooks may still be loading; wait for them, within a limit.
        if (exporter->isLoading()) {
            int waited = 0;
            while (exporter->isLoading() && waited < kWebhookLoadWaitMs) {
                auto step = Clock::instance().sleep(std::chrono::milliseconds(kWebhookLoadStepMs));
                co_await std::move(step);
                if (!self || isDisposed_ || webhookExport_ != exporter) co_return;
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
            if (!self || isDisposed_ || webhookExport_ != exporter) co_return;
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error exporting to webhook"), e);
        if (self && !isDisposed_) failed();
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
        if (!self || isDisposed_ || webhookExport_ != exporter || targets.isEmpty()) co_return;
    }
    auto confirm = exporter->confirmExport();
    const bool confirmed = co_await std::move(confirm);
    if (!self || isDisposed_ || webhookExport_ != exporter || !confirmed) co_return;
    exporter->showProgress(true);
    bool progressShown = true;
    try {
        auto send = exporter->createSessionExportedEvent(sessionData_, targets);
        const auto result = co_await std::move(send);
        if (!self || webhookExport_ != exporter) co_return;
        exporter->showProgress(false);
        progressShown = false;
        if (isDisposed_) co_return;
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
        if (!isDisposed_) failed();
    }
}
