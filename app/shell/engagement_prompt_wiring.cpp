/*
 * Connects the rating and referral prompts to the running App: its session count, signed-in
 * account, profile document, prompt host, clipboard and toasts. The environment object answers
 * questions about the App, and the two surfaces show a dialog and write the resulting state. Both
 * surfaces ask the environment for the ready uid before each write, so an account whose database
 * is not ready gets no write. The App sources and the cloud are held as plain pointers and may be
 * null, but otherwise must outlive these objects and their running tasks.
 */
#include "shell/engagement_prompt_wiring.h"

#include "features/periphery/modal_prompt_host.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <firebase/firestore.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace {

std::optional<QString> currentUid(PromptCloud *cloud) { return cloud ? cloud->currentUid() : std::nullopt; }

// Stricter than currentUid: the account must be signed in and the database ready for that same
// uid. Callers use the returned uid for the document path, so the check and the path concern one
// account.
std::optional<QString> readyUid(PromptCloud *cloud) {
    const auto uid = currentUid(cloud);
    if (!uid || !cloud->databaseReadyFor(*uid)) return std::nullopt;
    return uid;
}

// A missing count gives 0 at once, without waiting.
QCoro::Task<int> defaultSessionCount(PromptAppSources *app) {
    if (!app || !app->sessionCount()) co_return 0;
    // The count is read once the database is open, or after two seconds at the latest.
    const QDateTime deadline = Clock::instance().now().addSecs(2);
    // The sources are asked again on each pass because the count may go away during a sleep. If
    // the history becomes ready after 350 ms, the loop ends at the check after about 400 ms; if it
    // never does, the count held at the deadline is returned.
    while (app->sessionCount() && !app->sessionHistoryReady() && Clock::instance().now() < deadline)
        co_await Clock::instance().sleep(std::chrono::milliseconds(100));
    co_return app->sessionCount().value_or(0);
}

// Taking the reference by value keeps it alive in this coroutine's frame until the read ends, also
// when the task is wrapped in a timeout.
QCoro::Task<firebase::DocumentSnapshot> readDocument(firebase::DocumentReference doc, firebase::Source source) {
    co_return co_await doc.get(source);
}

// The two modes treat failure differently. With forceServer, an error of the server read reaches
// the caller as an exception, so it can be told apart from an absent profile. Otherwise errors of
// the reads are swallowed and end as nullopt.
QCoro::Task<std::optional<firebase::Map>> defaultReadProfile(PromptCloud *cloud, bool forceServer) {
    const auto uid = readyUid(cloud);
    if (!uid) co_return std::nullopt;
    const firebase::DocumentReference doc = cloud->database().collection(QStringLiteral("users")).doc(*uid);
    if (forceServer) {
        QCoro::Task<firebase::DocumentSnapshot> read = readDocument(doc, firebase::Source::Server);
        const firebase::DocumentSnapshot snapshot = co_await std::move(read);
        co_return snapshot.data();
    }
    // The cache gets two seconds. A cached document is returned at once; a timeout, an error or a
    // document that does not exist in the cache falls through to the default read below.
    try {
        QCoro::Task<firebase::DocumentSnapshot> cached =
            withTimeout(readDocument(doc, firebase::Source::Cache), std::chrono::seconds(2));
        const firebase::DocumentSnapshot snapshot = co_await std::move(cached);
        if (snapshot.exists()) co_return snapshot.data();
    } catch (...) {
    }
    try {
        QCoro::Task<firebase::DocumentSnapshot> read = readDocument(doc, firebase::Source::Default);
        const firebase::DocumentSnapshot snapshot = co_await std::move(read);
        co_return snapshot.data();
    } catch (...) {
        co_return std::nullopt;
    }
}

void defaultTelemetry(const QString &feature, const QString &event, const QVariantMap &payload) {
    std::map<QString, CrashLogAttribute> attributes;
    // emplace keeps the first entry for a key, so a payload entry also called "feature" does not
    // replace this one. Payload values are sent as their string form, which is empty for types
    // QVariant cannot convert to a string.
    attributes.emplace(QStringLiteral("feature"), CrashLogAttribute(feature));
    for (auto it = payload.cbegin(); it != payload.cend(); ++it)
        attributes.emplace(it.key(), CrashLogAttribute(it.value().toString()));
    RealSentryLogSink().info(event, attributes);
}


class AppPromptEnvironment final : public PromptEnvironment {
public:
    AppPromptEnvironment(PromptAppSources *app, PromptCloud *cloud) : app_(app), cloud_(cloud) {}

    bool blockingOverlayVisible() override {
        // An open prompt or modal popup counts first; a running import blocks as well. Without App
        // sources no import is taken to be running.
        if (ModalPromptHost::instance().isOpen() || ModalPromptHost::windowShowsModalPopup()) return true;
        return app_ && app_->importRunning();
    }
    QCoro::Task<int> sessionCount() override { return defaultSessionCount(app_); }
    std::optional<QString> currentUserUid() override { return currentUid(cloud_); }
    std::optional<QString> readyFirestoreUid() override { return readyUid(cloud_); }
    QCoro::Task<std::optional<firebase::Map>> readProfile(bool forceServer) override {
        return defaultReadProfile(cloud_, forceServer);
    }
    void telemetry(const QString &feature, const QString &event, const QVariantMap &payload) override {
        defaultTelemetry(feature, event, payload);
    }
    QMetaObject::Connection subscribeAuthChanges(QObject *context, std::function<void(std::optional<QString>)> listener) override {
        // A default connection tests as false, which tells the caller that no listener was
        // registered and the listener will not be called.
        if (!cloud_ || !context) return QMetaObject::Connection();
        return cloud_->followAccount(context, std::move(listener));
    }

private:
    PromptAppSources *app_;
    PromptCloud *cloud_;
};

// The writeState overrides are ordinary functions that return a task, not coroutines, so the path
// that skips the write needs a task that simply completes.
QCoro::Task<void> nothingWritten() { co_return; }

// Unlike defaultSessionCount this does not poll, so the dialog is not held up; a missing count is
// shown as 0.
QCoro::Task<RatingPromptResponse> showRatingThroughPromptHost(PromptAppSources *app, bool ratedInStore) {
    // The count the store holds right now, without waiting for it.
    const int sessions = app ? app->sessionCount().value_or(0) : 0;
    QVariantMap arguments{{QString::fromUtf8("ratedInStore"), ratedInStore}, {QString::fromUtf8("sessionCount"), sessions}};
    const QString answer = co_await ModalPromptHost::instance().show(QString::fromUtf8("rating"), arguments);
    // An answer that names no known response counts as dismissed.
    co_return ratingPromptResponseFromName(answer).value_or(RatingPromptResponse::dismissed);
}

class AppRatingSurface final : public RatingRequestService::Surface {
public:
    AppRatingSurface(PromptAppSources *app, PromptCloud *cloud, std::shared_ptr<PromptEnvironment> environment)
        : app_(app), cloud_(cloud), environment_(std::move(environment)) {}

    bool usesPromptHost() const override { return true; }
    QCoro::Task<RatingPromptResponse> showDialog(bool ratedInStore) override {
        return showRatingThroughPromptHost(app_, ratedInStore);
    }
    // Nothing is written when no user is ready.
    QCoro::Task<void> writeState(firebase::Map map) override {
        // The uid is checked before database() is called, since readiness is tied to that uid.
        const auto uid = environment_ ? environment_->readyFirestoreUid() : std::nullopt;
        if (!uid || !cloud_) return nothingWritten();
        return RatingRequestService::writeRatingState(cloud_->database(), *uid, std::move(map));
    }
    bool openUrl(const QString &url) override { return QDesktopServices::openUrl(QUrl(url)); }

private:
    PromptAppSources *app_;
    PromptCloud *cloud_;
    std::shared_ptr<PromptEnvironment> environment_;
};

// The prompt host answers with a name. Only the two names below are told apart; any other answer,
// including an empty one, counts as dismissed.
QCoro::Task<ReferralPromptDialogResult> showReferralThroughPromptHost(int sessionCount) {
    QVariantMap arguments{{QString::fromUtf8("sessionCount"), sessionCount}};
    const QString answer = co_await ModalPromptHost::instance().show(QString::fromUtf8("referral"), arguments);
    if (answer == QLatin1String("shareTapped")) co_return ReferralPromptDialogResult::shareTapped;
    if (answer == QLatin1String("maybeLater")) co_return ReferralPromptDialogResult::maybeLater;
    co_return ReferralPromptDialogResult::dismissed;
}

class AppReferralSurface final : public ReferralPromptService::Surface {
public:
    AppReferralSurface(PromptCloud *cloud, std::shared_ptr<PromptEnvironment> environment)
        : cloud_(cloud), environment_(std::move(environment)) {}

    bool usesPromptHost() const override { return true; }
    QCoro::Task<ReferralPromptDialogResult> showDialog(int sessionCount) override {
        return showReferralThroughPromptHost(sessionCount);
    }
    void copyText(const QString &text) override {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    }
    void toast(const QString &title, const QString &description) override {
        ToastOptions options;
        options.description = description;
        ToastService::showSuccess(title, options);
    }
    // Nothing is written when no user is ready.
    QCoro::Task<void> writeState(firebase::Map map) override {
        // The same condition as for the rating state, but here a skipped write is logged.
        const auto uid = environment_ ? environment_->readyFirestoreUid() : std::nullopt;
        if (!uid || !cloud_) {
            logger().w(QString::fromUtf8(
                "ReferralPromptService: skipping state write — regional Firestore not ready for current user"));
            return nothingWritten();
        }
        return mergeIntoProfile(cloud_->database(), *uid, QString::fromUtf8("referralPromptState"), std::move(map));
    }

private:
    PromptCloud *cloud_;
    std::shared_ptr<PromptEnvironment> environment_;
};

}  // namespace

namespace engagement_prompt_wiring {

std::shared_ptr<PromptEnvironment> appEnvironment(PromptAppSources *app, PromptCloud *cloud) {
    return std::make_shared<AppPromptEnvironment>(app, cloud);
}

// The surface shares ownership of the environment. With a null one the dialog can still be shown,
// but writeState writes nothing.
std::shared_ptr<RatingRequestService::Surface> appRatingSurface(PromptAppSources *app, PromptCloud *cloud,
                                                                std::shared_ptr<PromptEnvironment> environment) {
    return std::make_shared<AppRatingSurface>(app, cloud, std::move(environment));
}

std::shared_ptr<ReferralPromptService::Surface> appReferralSurface(PromptCloud *cloud,
                                                                   std::shared_ptr<PromptEnvironment> environment) {
    return std::make_shared<AppReferralSurface>(cloud, std::move(environment));
}

}  // namespace engagement_prompt_wiring
