/*
 * Keeps the user's webhooks for the screens: it loads, creates, updates, deletes and tests them
 * through the webhook service and turns each outcome into signals, an error text or a toast. The
 * invokable actions start coroutines without waiting for them, and these change the list, the busy
 * flag and the error text, whose signals tell the screens to read again. The controller can be
 * destroyed while a request runs, so a coroutine holds a QPointer to it and checks that before it
 * touches members after a wait. Fetches are also numbered, so that a late answer cannot replace a
 * newer one.
 */
#include "features/notifications/webhook_controller.h"

#include "features/settings/ports.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <firebase/errors.h>

#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

using firebase::FirebaseFunctionsException;

namespace {

// Created on first use. The QPointer does not own the controller and turns null when it is
// destroyed, so a lookup after that yields null and not a dangling pointer.
QPointer<WebhookController> &registered() {
    static QPointer<WebhookController> controller;
    return controller;
}

// Returns the texts by value, so a coroutine can take them once before its first wait and finish
// in the same language it started in.
AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

void errorToast(const QString &title, const QString &description) { ToastService::showError(title, ToastService::described(description)); }

// Falls back to the error code when the message is empty, so the user's text never ends in nothing
// after the colon unless both are empty.
QString messageOf(const FirebaseFunctionsException &e) { return e.message().isEmpty() ? e.code() : e.message(); }

// The error text of a failed fetch, delete or test.
QString operationText(const FirebaseFunctionsException &e, const QString &op) {
    // `op` must be a verb phrase without "to", since it completes two sentences: "delete webhook"
    // gives "You do not have permission to delete webhook" and "Failed to delete webhook: ...".
    const QString code = e.code();
    if (code == QLatin1String("permission-denied")) return QStringLiteral("You do not have permission to ") + op;
    if (code == QLatin1String("unauthenticated")) return QStringLiteral("Authentication error. Please try signing out and signing back in.");
    if (code == QLatin1String("not-found")) return QStringLiteral("The requested webhook was not found");
    // The service's own message is shown here because it can say which input was refused; the
    // fixed text only stands in for an empty one.
    if (code == QLatin1String("invalid-argument")) return e.message().isEmpty() ? QStringLiteral("Invalid data provided") : e.message();
    if (code == QLatin1String("resource-exhausted")) return QStringLiteral("Too many requests. Please try again later");
    // Both values go into one arg() call, which fills the places in a single pass; with chained
    // calls, a "%2" inside the first value would be taken for a place to fill.
    return QStringLiteral("Failed to %1: %2").arg(op, messageOf(e));
}

// Unlike operationText, this has no case for "not-found", so that code ends in the general text
// with the service's message. "resource-exhausted" also names the webhook limit, which only a
// creation can meet.
QString createText(const FirebaseFunctionsException &e) {
    const QString code = e.code();
    if (code == QLatin1String("permission-denied")) return QStringLiteral("You do not have permission to create webhook");
    if (code == QLatin1String("unauthenticated")) return QStringLiteral("Authentication error. Please try signing out and signing back in.");
    if (code == QLatin1String("invalid-argument")) return e.message().isEmpty() ? QStringLiteral("Invalid data provided") : e.message();
    if (code == QLatin1String("resource-exhausted")) return QStringLiteral("Maximum webhook limit reached or too many requests");
    return QStringLiteral("Failed to create webhook: ") + messageOf(e);
}

QString updateText(const FirebaseFunctionsException &e) {
    const QString code = e.code();
    if (code == QLatin1String("permission-denied")) return QStringLiteral("You do not have permission to update webhook");
    if (code == QLatin1String("unauthenticated")) return QStringLiteral("Authentication error. Please try signing out and signing back in.");
    // For an update, "not-found" is reported as the update function being unavailable, where
    // operationText reports a missing webhook for the same code.
    if (code == QLatin1String("not-found")) return QStringLiteral("The webhook update function is not available. Please try again later.");
    if (code == QLatin1String("invalid-argument")) return e.message().isEmpty() ? QStringLiteral("Invalid data provided") : e.message();
    if (code == QLatin1String("resource-exhausted")) return QStringLiteral("Too many requests. Please try again later");
    return QStringLiteral("Failed to update webhook: ") + messageOf(e);
}

// The neighbours of a screen made before start-up installed the App's controller: sync off and
// never changing, nothing cached, nothing copied.
class NoNeighbours final : public WebhookController::Neighbours {
public:
    // With sync off, canModifyWebhooks() is false, so creating and updating stop at their first
    // check and never reach the service.
    bool cloudSyncEnabled() override { return false; }
    bool cloudSyncChanging() override { return false; }
    QCoro::Task<void> setCloudSyncEnabled(bool) override { co_return; }
    // The empty connection is harmless later: disconnecting it in the controller's destructor
    // simply returns false.
    QMetaObject::Connection watchCloudSync(QObject *, std::function<void()>) override { return {}; }
    void invalidateEventCache() override {}
    void copyToClipboard(QString) override {}
};

WebhookController::Environment inertEnvironment() {
    WebhookController::Environment env;
    env.neighbours = std::make_shared<NoNeighbours>();
    // The lambda captures nothing, which matters for a coroutine: captures would live in the
    // lambda object and not in the coroutine's own frame.
    env.call = [](QString, firebase::Map) -> QCoro::Task<firebase::Map> {
        throw FirebaseFunctionsException(QStringLiteral("unavailable"), QStringLiteral("Webhooks are not available"));
        // Never reached, but a co_return is what makes the lambda a coroutine. The exception is
        // therefore stored in the task and appears where the caller awaits it, inside that
        // caller's try block. A fetch then ends with "Failed to fetch webhooks: Webhooks are not
        // available".
        co_return firebase::Map{};
    };
    return env;
}

}  // namespace

// Members are initialised in the order the class declares them, so env_ must stay declared before
// service_, which is built from env_.call.
WebhookController::WebhookController(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)), service_(env_.call) {
    // The neighbours are used without a null check everywhere else, so a null must be refused
    // here, before the watch is set up.
    if (!env_.neighbours) throw std::invalid_argument("WebhookController needs its neighbours");
    cloudSyncWatch_ = env_.neighbours->watchCloudSync(this, [this] { emit cloudSyncChanged(); });
}

// The neighbours are shared and can outlive the controller, while the watch's callback captures a
// plain `this`; the connection has to end with the controller.
WebhookController::~WebhookController() {
    QObject::disconnect(cloudSyncWatch_);
    logger().i(QStringLiteral("WebhookController disposed"));
}

WebhookController *WebhookController::registeredInstance() { return registered(); }
void WebhookController::setRegisteredInstance(WebhookController *controller) { registered() = controller; }

// Returns before the list has arrived. isLoading and webhooksChanged report the progress of the
// first load.
void WebhookController::onInit() {
    logger().i(QStringLiteral("WebhookController initialized"));
    fireAndForget(fetchWebhooks(), QStringLiteral("Unexpected error fetching webhooks"));
}

// Shared by the form's checks and by createWebhook and updateWebhook, so the form and the save
// agree. Strict parsing rejects a malformed address where the tolerant mode would try to correct
// it; an empty string fails too.
bool WebhookController::isValidWebhookUrl(const QString &url) {
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !parsed.host().isEmpty();
}

QString WebhookController::shortUrl(const QString &url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return url;
    const QString path = parsed.path();
    // Port, query and fragment are left out, so two webhooks that differ only in those look alike
    // in this form; the full address is in the row's "url". A path of "/" has size 1 and is
    // dropped.
    return path.size() > 1 ? parsed.host() + path : parsed.host();
}

QVariantList WebhookController::webhookRows() const {
    QVariantList rows;
    // The locale is fixed, so the month names stay English whatever the user's language is; the
    // fifth of March starts with "Mar 05".
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (const Webhook &w : webhooks_) {
        // The rows are copies built anew on each read, so a screen sees a change only after
        // webhooksChanged. An absent name becomes an empty string, while "displayName" carries the
        // text chosen by the webhook itself.
        rows << QVariantMap{{QStringLiteral("id"), w.id},
                            {QStringLiteral("name"), w.name.value_or(QString())},
                            {QStringLiteral("url"), w.url},
                            {QStringLiteral("displayName"), w.displayName()},
                            {QStringLiteral("shortUrl"), shortUrl(w.url)},
                            {QStringLiteral("events"), w.events},
                            {QStringLiteral("enabled"), w.enabled},
                            {QStringLiteral("created"), english.toString(w.createdAt.date(), QStringLiteral("MMM dd, yyyy"))}};
    }
    return rows;
}

void WebhookController::setLoading(bool loading) {
    // An unchanged value sends no signal, so operations can set the flag without first asking for
    // its state.
    if (loading_ == loading) return;
    loading_ = loading;
    emit isLoadingChanged();
}

void WebhookController::setError(std::optional<QString> error) {
    // No error and an empty error text count as different here, though errorText() gives an empty
    // string for both. Clearing is therefore done with nullopt.
    if (error_ == error) return;
    error_ = std::move(error);
    emit errorMessageChanged();
}

// Called after the service has confirmed a creation, update or deletion, so that the event queue
// does not go on working from the subscriptions it had cached before the change.
void WebhookController::invalidateEventCache() {
    env_.neighbours->invalidateEventCache();
    logger().d(QStringLiteral("Invalidated WebhookEventService cache"));
}

// The sort is stable, so webhooks with the same creation time keep their places. It runs after a
// creation or update; a fetched list keeps the order in which the service returned it.
void WebhookController::sortNewestFirst() {
    std::stable_sort(webhooks_.begin(), webhooks_.end(), [](const Webhook &a, const Webhook &b) { return a.createdAt > b.createdAt; });
}

// ---- operations

QCoro::Task<void> WebhookController::fetchWebhooks() {
    // Taken before the first wait, while the controller certainly exists. After a wait this is the
    // only valid way to learn whether `this` may still be used.
    QPointer<WebhookController> self(this);
    // A newer fetch (another visit, maybe another account) supersedes this one.
    const quint64 fetch = ++fetchCount_;
    setLoading(true);
    setError(std::nullopt);
    logger().i(QStringLiteral("Fetching webhooks"));
    try {
        QCoro::Task<std::vector<Webhook>> fetching = service_.getWebhooks();
        std::vector<Webhook> list = co_await std::move(fetching);
        // The order of the two tests matters: fetchCount_ is a member and may be read only once
        // `self` is known to be alive. If fetch 1 waits while fetch 2 starts, the count is 2, so
        // the answer to fetch 1 finds 1 != 2 and is dropped.
        if (!self || fetch != fetchCount_) co_return;
        // The list is replaced only on success, so after a failed fetch the earlier webhooks stay
        // next to the error text.
        webhooks_ = std::move(list);
        emit webhooksChanged();
        logger().i(QStringLiteral("Fetched %1 webhooks").arg(webhooks_.size()));
    } catch (const FirebaseFunctionsException &e) {
        // A superseded fetch must not report its failure either, as it would put an error over the
        // newer fetch's state.
        if (!self || fetch != fetchCount_) co_return;
        logger().e(QStringLiteral("Firebase Functions error during fetch webhooks: ") + e.code());
        setError(operationText(e, QStringLiteral("fetch webhooks")));
    } catch (const std::exception &e) {
        if (!self || fetch != fetchCount_) co_return;
        logger().e(QStringLiteral("Unexpected error fetching webhooks"), e);
        setError(QStringLiteral("Failed to fetch webhooks: ") + QString::fromUtf8(e.what()));
    }
    // Only the newest fetch gets here. A superseded one leaves the busy flag raised, because the
    // newer fetch is the one that lowers it.
    setLoading(false);
}

QCoro::Task<void> WebhookController::refresh() {
    QCoro::Task<void> fetching = fetchWebhooks();
    co_await std::move(fetching);
}

QCoro::Task<std::optional<WebhookCreationResult>> WebhookController::createWebhook(QStringList events, std::optional<QString> name, QString url) {
    QPointer<WebhookController> self(this);
    setError(std::nullopt);
    // This check comes first, so with sync off the user hears of that and not of mistakes in the
    // form. Every refusal below shows its own toast and returns nullopt, so the caller needs to
    // add nothing.
    if (!canModifyWebhooks()) {
        errorToast(QStringLiteral("Error"), QStringLiteral("Creating webhooks requires Cloud Sync to be enabled"));
        co_return std::nullopt;
    }
    if (!isValidWebhookUrl(url)) {
        // Creation also records a bad address or an empty selection in errorMessage, where it
        // stays until another operation clears it; updateWebhook reports the same cases by toast
        // alone.
        setError(QStringLiteral("Webhook URL must use HTTPS"));
        errorToast(QStringLiteral("Invalid URL"), QStringLiteral("Webhook URL must use HTTPS"));
        co_return std::nullopt;
    }
    if (events.isEmpty()) {
        setError(QStringLiteral("At least one event must be selected"));
        errorToast(QStringLiteral("No Events Selected"), QStringLiteral("At least one event must be selected"));
        co_return std::nullopt;
    }
    if (const QStringList invalid = WebhookService::invalidEvents(events); !invalid.isEmpty()) {
        errorToast(QStringLiteral("Invalid Events"), QStringLiteral("Invalid events: ") + invalid.join(QStringLiteral(", ")));
        co_return std::nullopt;
    }
    // Raised only after all checks have passed, so the early returns above have no busy flag to
    // lower.
    setLoading(true);
    logger().i(QStringLiteral("Creating webhook with events: %1").arg(events.size()));
    try {
        QCoro::Task<WebhookCreationResult> creating = service_.createWebhook(events, name, url);
        WebhookCreationResult created = co_await std::move(creating);
        if (!self) co_return std::nullopt;
        // Copies the webhook instead of moving it, because `created` is returned whole below,
        // together with the signing secret.
        webhooks_.push_back(created.webhook);
        logger().i(QStringLiteral("Successfully created webhook with ID: ") + created.webhook.id);
        invalidateEventCache();
        // The new webhook was appended at the end; sorting before the signal lets the screens see
        // it at its final place at once.
        sortNewestFirst();
        emit webhooksChanged();
        setLoading(false);
        co_return created;
    } catch (const FirebaseFunctionsException &e) {
        if (!self) co_return std::nullopt;
        logger().e(QStringLiteral("Firebase Functions error during create webhook: ") + e.code());
        // A failed creation is shown as a toast and not through errorMessage, and the list stays
        // as it was.
        errorToast(QStringLiteral("Error"), createText(e));
    } catch (const std::exception &e) {
        if (!self) co_return std::nullopt;
        logger().e(QStringLiteral("Unexpected error creating webhook"), e);
        errorToast(QStringLiteral("Error"), QStringLiteral("Failed to create webhook: ") + QString::fromUtf8(e.what()));
    }
    setLoading(false);
    co_return std::nullopt;
}

// Makes the same checks in the same order as createWebhook, but reports refusals and failures by
// toast only. True means that the service accepted the change and the local list holds it.
QCoro::Task<bool> WebhookController::updateWebhook(QStringList events, QString id, std::optional<QString> name, QString url) {
    QPointer<WebhookController> self(this);
    setError(std::nullopt);
    if (!canModifyWebhooks()) {
        errorToast(QStringLiteral("Error"), QStringLiteral("Updating webhooks requires Cloud Sync to be enabled"));
        co_return false;
    }
    if (!isValidWebhookUrl(url)) {
        errorToast(QStringLiteral("Invalid URL"), QStringLiteral("Webhook URL must use HTTPS"));
        co_return false;
    }
    if (events.isEmpty()) {
        errorToast(QStringLiteral("No Events Selected"), QStringLiteral("At least one event must be selected"));
        co_return false;
    }
    if (const QStringList invalid = WebhookService::invalidEvents(events); !invalid.isEmpty()) {
        errorToast(QStringLiteral("Invalid Events"), QStringLiteral("Invalid events: ") + invalid.join(QStringLiteral(", ")));
        co_return false;
    }
    setLoading(true);
    logger().i(QStringLiteral("WebhookController: Updating webhook with ID: ") + id);
    try {
        QCoro::Task<Webhook> updating = service_.updateWebhook(events, id, name, url);
        Webhook updated = co_await std::move(updating);
        if (!self) co_return false;
        logger().i(QStringLiteral("WebhookController: Received updated webhook with ID: ") + updated.id);
        // The search is done after the wait because a fetch may have replaced the list meanwhile;
        // an iterator taken earlier could point into the old one. It looks for the requested id,
        // not the one in the answer.
        const auto found = std::find_if(webhooks_.begin(), webhooks_.end(), [&](const Webhook &w) { return w.id == id; });
        if (found == webhooks_.end()) {
            logger().w(QStringLiteral("Webhook with ID %1 was not found in local list").arg(id));
            // The service has confirmed the webhook, so it is added to the list even though there
            // was no entry to replace.
            webhooks_.push_back(std::move(updated));
        } else {
            *found = std::move(updated);
            logger().i(QStringLiteral("Successfully updated webhook in local list"));
        }
        invalidateEventCache();
        sortNewestFirst();
        emit webhooksChanged();
        ToastService::showSuccess(QStringLiteral("Success"), ToastService::described(QStringLiteral("Webhook updated successfully")));
        setLoading(false);
        co_return true;
    } catch (const FirebaseFunctionsException &e) {
        if (!self) co_return false;
        logger().e(QStringLiteral("Firebase Functions error during update webhook: ") + e.code());
        errorToast(QStringLiteral("Error"), updateText(e));
    } catch (const std::exception &e) {
        if (!self) co_return false;
        logger().e(QStringLiteral("Unexpected error updating webhook"), e);
        errorToast(QStringLiteral("Error"), QStringLiteral("Failed to update webhook: ") + QString::fromUtf8(e.what()));
    }
    setLoading(false);
    co_return false;
}

// Needs no cloud sync, unlike creating and updating. Failures go to errorMessage and not to a
// toast, and the local entry is removed only after the service has confirmed the deletion.
QCoro::Task<void> WebhookController::deleteWebhook(QString id) {
    QPointer<WebhookController> self(this);
    setLoading(true);
    setError(std::nullopt);
    logger().i(QStringLiteral("Deleting webhook with ID: ") + id);
    try {
        QCoro::Task<void> deleting = service_.deleteWebhook(id);
        co_await std::move(deleting);
        if (!self) co_return;
        const auto before = webhooks_.size();
        std::erase_if(webhooks_, [&](const Webhook &w) { return w.id == id; });
        // Done even when the local list had no such entry: the service has deleted the webhook, so
        // cached subscriptions are out of date either way.
        invalidateEventCache();
        // An equal size means that nothing was erased, so the screens are not told of a change
        // that did not happen.
        if (webhooks_.size() == before) {
            logger().w(QStringLiteral("Webhook with ID %1 was not found in local list").arg(id));
        } else {
            logger().i(QStringLiteral("Successfully deleted webhook from list"));
            emit webhooksChanged();
        }
    } catch (const FirebaseFunctionsException &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Firebase Functions error during delete webhook: ") + e.code());
        setError(operationText(e, QStringLiteral("delete webhook")));
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Unexpected error deleting webhook"), e);
        setError(QStringLiteral("Failed to delete webhook: ") + QString::fromUtf8(e.what()));
    }
    setLoading(false);
}

// Leaves the busy flag alone; runTest signals progress through testStarted and testEnded instead.
// A test that ran but did not succeed is a normal result with success false, and only a failed
// call throws.
QCoro::Task<WebhookTestResult> WebhookController::testWebhook(QString id) {
    QPointer<WebhookController> self(this);
    setError(std::nullopt);
    logger().i(QStringLiteral("Testing webhook with ID: ") + id);
    try {
        QCoro::Task<WebhookTestResult> testing = service_.testWebhook(id);
        WebhookTestResult result = co_await std::move(testing);
        // No check of `self` is needed on this path, since it touches no member after the wait.
        const QString status = result.statusCode ? QString::number(*result.statusCode) : QStringLiteral("null");
        if (result.success)
            logger().i(QStringLiteral("Webhook test succeeded with status: ") + status);
        else
            logger().w(QStringLiteral("Webhook test failed with status: ") + status);
        co_return result;
    } catch (const FirebaseFunctionsException &e) {
        if (self) {
            logger().e(QStringLiteral("Firebase Functions error during test webhook: ") + e.code());
            setError(operationText(e, QStringLiteral("test webhook")));
        }
        // Rethrown whether or not the controller still exists, because the caller needs the
        // failure to end its progress display. A bare throw keeps the exception's original type.
        throw;
    } catch (const std::exception &e) {
        if (self) {
            logger().e(QStringLiteral("Unexpected error testing webhook"), e);
            setError(QStringLiteral("Failed to test webhook: ") + QString::fromUtf8(e.what()));
        }
        throw;
    }
}

// ---- the screens' actions

void WebhookController::reload() { fireAndForget(refresh(), QStringLiteral("Unexpected error fetching webhooks")); }

void WebhookController::retry() {
    setError(std::nullopt);
    fireAndForget(fetchWebhooks(), QStringLiteral("Unexpected error fetching webhooks"));
}

// The references are copied into runSave's by-value parameters, so the strings outlive this call
// while the coroutine waits. An id parameter held by reference could dangle after the first wait.
void WebhookController::save(const QString &id, const QString &name, const QString &url, const QStringList &events) {
    fireAndForget(runSave(id, name, url, events), QStringLiteral("Saving the webhook failed"));
}

QCoro::Task<void> WebhookController::runSave(QString id, QString name, QString url, QStringList events) {
    QPointer<WebhookController> self(this);
    const QString trimmedName = name.trimmed();
    // A name of blanks alone counts as no name and becomes nullopt; "  Team  " is sent as "Team".
    const std::optional<QString> label = trimmedName.isEmpty() ? std::nullopt : std::optional<QString>(trimmedName);
    if (id.isEmpty()) {
        QCoro::Task<std::optional<WebhookCreationResult>> creating = createWebhook(events, label, url);
        const std::optional<WebhookCreationResult> created = co_await std::move(creating);
        // A missing result needs no message here: createWebhook has already shown why.
        if (!self || !created) co_return;
        // The secret is handed over in this signal and is not kept in a member or written to the
        // log, so a listener must be connected before the save finishes.
        emit secretReady(url, created->signingSecret);
    } else {
        QCoro::Task<bool> updating = updateWebhook(events, id, label, url);
        // The returned bool is ignored because updateWebhook has already shown its success or
        // failure.
        co_await std::move(updating);
    }
}

void WebhookController::remove(const QString &id) { fireAndForget(deleteWebhook(id), QStringLiteral("Unexpected error deleting webhook")); }

void WebhookController::test(const QString &id) { fireAndForget(runTest(id), QStringLiteral("Unexpected error testing webhook")); }

QCoro::Task<void> WebhookController::runTest(QString id) {
    QPointer<WebhookController> self(this);
    const AppLocalizations t = texts();
    // Sent before the wait so the progress dialog can open at once. While the controller exists,
    // each path below sends testEnded once, before the result or the toast.
    emit testStarted();
    try {
        // The limit of 15 seconds covers the whole call, and passing it arrives as TimeoutError,
        // which gets its own text below.
        QCoro::Task<WebhookTestResult> bounded = withTimeout(testWebhook(id), std::chrono::seconds(15));
        const WebhookTestResult result = co_await std::move(bounded);
        if (!self) co_return;
        emit testEnded();
        // A test without a status code, such as one that got no answer to number, shows a dash
        // after the label; a code of 200 shows as "200".
        const QString status = t.webhookStatusCode() + QStringLiteral(": ") +
                               (result.statusCode ? QString::number(*result.statusCode) : QStringLiteral("—"));
        emit testResult(result.success, status, result.response.value_or(QString()), result.error.value_or(QString()));
    } catch (const TimeoutError &) {
        if (!self) co_return;
        emit testEnded();
        errorToast(QStringLiteral("Error"), t.webhookTestTimeout());
    } catch (const std::exception &) {
        if (!self) co_return;
        emit testEnded();
        // The toast is a fixed, translated text. The details are already in errorMessage, where
        // testWebhook put them before rethrowing.
        errorToast(QStringLiteral("Error"), t.webhookTestError());
    }
}

void WebhookController::enableCloudSync() { fireAndForget(runEnableCloudSync(), QStringLiteral("Enabling cloud sync failed")); }

QCoro::Task<void> WebhookController::runEnableCloudSync() {
    QPointer<WebhookController> self(this);
    const AppLocalizations t = texts();
    // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and
    // the undoing, which has to wait, runs after it.
    bool failed = false;
    try {
        QCoro::Task<void> enabling = env_.neighbours->setCloudSyncEnabled(true);
        co_await std::move(enabling);
        ToastService::showSuccess(t.enableCloudSyncTitle(), ToastService::described(t.cloudSyncEnabledWebhooksReady()));
    } catch (const std::exception &) {
        failed = true;
    }
    if (failed) {
        // The switch goes back; whatever that answers, the user hears of the failure.
        try {
            QCoro::Task<void> undoing = env_.neighbours->setCloudSyncEnabled(false);
            co_await std::move(undoing);
        } catch (const std::exception &) {
        }
        errorToast(QStringLiteral("Error"), t.cloudSyncEnableFailed());
    }
    // Sent after success and failure alike, so the screens read the switch's real state again; a
    // switch the user has already flipped would otherwise keep its position after a failure.
    if (self) emit cloudSyncChanged();
}

void WebhookController::openHelp() { help_links::openArticle(this, QLocale().name(), HelpArticle::webhooks); }

// The secret goes straight to the clipboard; neither the toast nor the log receives it.
void WebhookController::copySecret(const QString &secret) {
    env_.neighbours->copyToClipboard(secret);
    const AppLocalizations t = texts();
    ToastService::showSuccess(t.success(), ToastService::described(t.webhookSecretCopied()));
}

// ---- the screen's handle

WebhookManagementModel::WebhookManagementModel(QObject *parent) : QObject(parent), controller_(WebhookController::registeredInstance()) {
    // The inert controller has this model as its parent and goes away with it, while a registered
    // one is only observed, never owned. With the inert one, the reload below ends in an error
    // text instead of a list.
    if (!controller_) controller_ = new WebhookController(inertEnvironment(), this);
    // Each visit shows the signed-in account's list as the cloud holds it now.
    controller_->reload();
}
