/*
 * Runs the export's dialogs as coroutines: a method emits a request signal, waits on a shared
 * Pending, and resumes when the matching answer method fills that Pending and sets its event.
 * Choice and confirmation each have one slot, so a new request first ends the open one with a
 * "nothing" answer. The webhook list comes from callbacks in controller_, and is given out only
 * while the account it was loaded under is the current one. Sending goes to the event service,
 * whose result is translated into the interface's own.
 */
#include "shell/session_webhook_export.h"

#include "features/notifications/webhook_event_service.h"
#include "runtime/async_event.h"
#include "shell/shell_services.h"

#include <QMetaMethod>
#include <QPointer>

// One open question, used for both dialogs: a choice fills ids, a confirmation fills confirmed.
// The defaults are the "nothing" answer.
struct SessionWebhookExportHost::Pending {
    AsyncEvent answered;
    QStringList ids;
    bool confirmed = false;
};

SessionWebhookExportHost::SessionWebhookExportHost(QObject *parent) : QObject(parent) {}

SessionWebhookExportHost *SessionWebhookExportHost::instance() {
    // Nothing here deletes the host, so a coroutine suspended in one of its methods can still use
    // `this` when it resumes.
    static SessionWebhookExportHost *host = new SessionWebhookExportHost();
    return host;
}

bool SessionWebhookExportHost::isLoading() const { return controller_.isLoading && controller_.isLoading(); }

std::vector<SessionWebhookExport::Webhook> SessionWebhookExportHost::webhooks() const {
    if (!controller_.webhooks) return {};
    // An unset listAccount_ equals no QString, so after setController() the list reads as empty
    // until webhooksLoaded() marks it. Without an account callback the list is given out
    // unchecked.
    if (controller_.account && listAccount_ != controller_.account()) return {};
    return controller_.webhooks();
}

void SessionWebhookExportHost::webhooksLoaded() {
    if (controller_.account) listAccount_ = controller_.account();
}

QCoro::Task<void> SessionWebhookExportHost::fetchWebhooks() {
    if (!controller_.fetch) co_return;
    QCoro::Task<void> loading = controller_.fetch();
    co_await std::move(loading);
}

QCoro::Task<QStringList> SessionWebhookExportHost::chooseWebhooks(std::vector<Webhook> chosenFrom) {
    // An older choice still open ends with nothing chosen.
    if (choice_) answerChoice({});
    // Without a connected dialog nobody could answer, and the wait below would not end.
    if (!isSignalConnected(QMetaMethod::fromSignal(&SessionWebhookExportHost::choiceRequested))) co_return QStringList();
    QVariantList rows;
    // Without a row callback the id also serves as the display name, so a webhook "a1" is listed
    // as "a1".
    for (const Webhook &w : chosenFrom)
        rows << (controller_.row ? controller_.row(w.id)
                                 : QVariantMap{{QStringLiteral("id"), w.id}, {QStringLiteral("displayName"), w.id}, {QStringLiteral("shortUrl"), QString()}});
    // The coroutine keeps its own reference, because answerChoice() empties choice_ before this
    // code reads the ids.
    auto pending = std::make_shared<Pending>();
    // Stored before the signal goes out, so that a slot answering at once finds the question open.
    choice_ = pending;
    emit choiceRequested(rows);
    co_await pending->answered;
    co_return QStringList(pending->ids);
}

QCoro::Task<bool> SessionWebhookExportHost::confirmExport() {
    if (confirmation_) answerConfirmation(false);
    if (!isSignalConnected(QMetaMethod::fromSignal(&SessionWebhookExportHost::confirmationRequested))) co_return false;
    auto pending = std::make_shared<Pending>();
    confirmation_ = pending;
    emit confirmationRequested();
    co_await pending->answered;
    co_return pending->confirmed;
}

void SessionWebhookExportHost::answerChoice(const QStringList &ids) {
    // The slot is emptied before the event is set, so a caller that resumes and asks again does
    // not meet the question just answered. A second answer finds nothing and is ignored.
    std::shared_ptr<Pending> pending = std::move(choice_);
    choice_.reset();
    if (!pending) return;
    pending->ids = ids;
    pending->answered.set();
}

void SessionWebhookExportHost::answerConfirmation(bool confirmed) {
    std::shared_ptr<Pending> pending = std::move(confirmation_);
    confirmation_.reset();
    if (!pending) return;
    pending->confirmed = confirmed;
    pending->answered.set();
}

void SessionWebhookExportHost::showProgress(bool shown) {
    if (progressShown_ == shown) return;
    progressShown_ = shown;
    emit progressShownChanged();
}

QCoro::Task<SessionWebhookExport::Result> SessionWebhookExportHost::createSessionExportedEvent(nlohmann::ordered_json session, QStringList webhookIds) {
    // The progress shown for this send ends with it, also when the screen that showed it has gone
    // meanwhile (a sign-out replaces the dashboard): else it would block the next one.
    struct EndsProgress {
        SessionWebhookExportHost *host;
        ~EndsProgress() { host->showProgress(false); }
    } endsProgress{this};
    // Looked up at each send; a missing service ends in Result::Error, with the progress hidden on
    // the way out.
    QPointer<WebhookEventService> events = ShellServicesHost::app().services().webhookEvents;
    if (!events) co_return Result::Error;
    QCoro::Task<WebhookEventService::ExportResult> sending = events->createSessionExportedEvent(std::move(session), std::move(webhookIds));
    const WebhookEventService::ExportResult result = co_await std::move(sending);
    switch (result) {
    case WebhookEventService::ExportResult::success: co_return Result::Success;
    case WebhookEventService::ExportResult::noWebhooksConfigured: co_return Result::NoWebhooksConfigured;
    case WebhookEventService::ExportResult::cloudSyncDisabled: co_return Result::CloudSyncDisabled;
    case WebhookEventService::ExportResult::missingFirestoreId: co_return Result::MissingFirestoreId;
    // Leaves the switch for the common error return, which also covers a value outside the listed
    // ones.
    case WebhookEventService::ExportResult::error: break;
    }
    co_return Result::Error;
}
