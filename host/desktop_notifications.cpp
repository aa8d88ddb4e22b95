#include "desktop_notifications.h"

#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"

namespace {

const QString kChannel = QStringLiteral("rozi/global_notifications");

PlatformException unavailable() {
    return PlatformException(QStringLiteral("unavailable"), QStringLiteral("Desktop notifications are not available"));
}

}  // namespace

// ---- the App's map ----

std::optional<DesktopNotification> DesktopNotification::fromMap(const QVariantMap &map) {
    const QString templ = map.value(QStringLiteral("template")).toString();
    DesktopNotification n;
    n.summary = map.value(QStringLiteral("title")).toString();
    n.clientId = map.value(QStringLiteral("notificationId")).toString();
    const int autoDismiss = map.value(QStringLiteral("autoDismissMs")).toInt();
    if (templ == QLatin1String("content")) {
        n.body = map.value(QStringLiteral("body")).toString();
        n.timeoutMs = map.value(QStringLiteral("sticky")).toBool() ? 0 : (autoDismiss > 0 ? autoDismiss : -1);
    } else if (templ == QLatin1String("toast") || templ == QLatin1String("meetingPrompt")) {
        n.body = map.value(QStringLiteral("subtitle")).toString();
        // A meeting prompt without a limit stays until it is answered; a toast takes the server's default.
        const int unlimited = templ == QLatin1String("meetingPrompt") ? 0 : -1;
        n.timeoutMs = autoDismiss > 0 ? autoDismiss : unlimited;
        // The prompt's action, then its menu entry, as buttons; their ids come back as action keys.
        QVariantList buttons = map.value(QStringLiteral("actions")).toList();
        if (map.contains(QStringLiteral("menuItem"))) buttons << map.value(QStringLiteral("menuItem"));
        for (const QVariant &button : buttons) {
            const QVariantMap b = button.toMap();
            const QString key = b.value(QStringLiteral("id")).toString();
            if (key.isEmpty()) continue;
            n.actions << key << b.value(QStringLiteral("label")).toString();
        }
    } else {
        return std::nullopt;
    }
    return n;
}

// ---- channel side ----

DesktopNotifications::DesktopNotifications(NotificationBackend *backend, QObject *parent)
    : QObject(parent), backend_(backend) {
    connect(backend_, &NotificationBackend::actionInvoked, this, &DesktopNotifications::onActionInvoked);
    connect(backend_, &NotificationBackend::notificationClosed, this, &DesktopNotifications::onClosed);
}

std::optional<QString> DesktopNotifications::reasonForClose(uint dbusReason) {
    switch (dbusReason) {
    case 1: return QStringLiteral("autoDismissed");
    case 2: return QStringLiteral("userDismissed");
    case 3: return QStringLiteral("programmaticDismissed");
    default: return std::nullopt;
    }
}

QCoro::Task<QVariant> DesktopNotifications::show(QVariantMap map) {
    if (!backend_->isAvailable()) throw unavailable();
    const auto notification = DesktopNotification::fromMap(map);
    if (!notification) throw PlatformException(QStringLiteral("bad_args"), QStringLiteral("Unknown notification template"));
    // From here on a dismissal of this App id, or a newer showing of it, makes this showing stale.
    const quint64 showing = ++showCount_;
    if (!notification->clientId.isEmpty()) latestShowing_.insert(notification->clientId, showing);
    NotificationBackend::Request request;
    request.summary = notification->summary;
    // Bodies carry outside text (a model's suggestion, an application's name): a server that reads
    // markup gets it escaped, so no tag, link or image in it is rendered or loaded.
    const bool markup = co_await backend_->readsBodyMarkup();
    request.body = markup ? notification->body.toHtmlEscaped() : notification->body;
    request.actions = notification->actions;
    request.timeoutMs = notification->timeoutMs;
    request.replacesId = notification->clientId.isEmpty() ? 0 : desktopIdOf_.value(notification->clientId, 0);
    uint id = 0;
    try {
        QCoro::Task<uint> notifying = backend_->notify(request);
        id = co_await std::move(notifying);
    } catch (const PlatformException &) {
        if (latestShowing_.value(notification->clientId) == showing) latestShowing_.remove(notification->clientId);
        throw;
    } catch (const std::exception &) {
        if (latestShowing_.value(notification->clientId) == showing) latestShowing_.remove(notification->clientId);
        throw unavailable();
    }
    // Dismissed or shown again while the server had not answered: this card is not wanted any more.
    if (!notification->clientId.isEmpty() && latestShowing_.value(notification->clientId) != showing) {
        if (id != 0 && desktopIdOf_.value(notification->clientId, 0) != id) {
            QCoro::Task<void> closing = backend_->close(id);
            co_await std::move(closing);
        }
        co_return QVariant();
    }
    if (!notification->clientId.isEmpty()) {
        latestShowing_.remove(notification->clientId);
        forget(notification->clientId);
        // A server id now shown for another App id belongs to that one alone.
        const auto previous = notificationOf_.constFind(id);
        if (previous != notificationOf_.constEnd()) desktopIdOf_.remove(previous.value());
        desktopIdOf_.insert(notification->clientId, id);
        notificationOf_.insert(id, notification->clientId);
        // Some servers (GNOME's) ignore the timeout: the host keeps a positive limit itself.
        if (notification->timeoutMs > 0) {
            shownAs_.insert(notification->clientId, showing);
            Clock::instance().singleShot(Clock::Duration(notification->timeoutMs), this,
                                         [this, id, clientId = notification->clientId, showing] { expire(id, clientId, showing); });
        }
    }
    co_return QVariant();
}

QCoro::Task<QVariant> DesktopNotifications::dismiss(QVariantMap map) {
    if (!backend_->isAvailable()) throw unavailable();
    const QString notificationId = map.value(QStringLiteral("id")).toString();
    // A showing still waiting for the server's answer closes itself when the answer comes.
    latestShowing_.remove(notificationId);
    const auto found = desktopIdOf_.constFind(notificationId);
    if (found == desktopIdOf_.constEnd()) co_return QVariant();
    const uint id = found.value();
    // The App has settled this one itself: the server's close report is not passed on.
    forget(notificationId);
    co_await backend_->close(id);
    co_return QVariant();
}

void DesktopNotifications::expire(uint id, const QString &notificationId, quint64 shown) {
    // Only the showing that set this limit, and only while it is still on screen unanswered.
    if (shownAs_.value(notificationId) != shown || notificationOf_.value(id) != notificationId) return;
    forget(notificationId);
    fireAndForget(backend_->close(id), QStringLiteral("[Host] Closing an expired notification failed"), FailureLogLevel::Warning);
    report(notificationId, QStringLiteral("autoDismissed"), std::nullopt);
}

void DesktopNotifications::forget(const QString &notificationId) {
    const auto found = desktopIdOf_.constFind(notificationId);
    if (found == desktopIdOf_.constEnd()) return;
    notificationOf_.remove(found.value());
    desktopIdOf_.erase(found);
}

void DesktopNotifications::onActionInvoked(uint id, const QString &actionKey) {
    const auto found = notificationOf_.constFind(id);
    if (found == notificationOf_.constEnd()) return;
    const QString notificationId = found.value();
    // The server closes the notification after an action; that close is not a second answer.
    forget(notificationId);
    report(notificationId, QStringLiteral("accepted"), actionKey);
}

void DesktopNotifications::onClosed(uint id, uint reason) {
    const auto found = notificationOf_.constFind(id);
    if (found == notificationOf_.constEnd()) return;
    const QString notificationId = found.value();
    forget(notificationId);
    report(notificationId, reasonForClose(reason), std::nullopt);
}

void DesktopNotifications::report(const QString &notificationId, const std::optional<QString> &reason,
                                  const std::optional<QString> &actionId) {
    const MethodChannel channel(kChannel);
    if (!channel.hasMethodCallHandler()) return;
    QVariantMap argument{{QStringLiteral("notificationId"), notificationId}};
    if (reason) argument.insert(QStringLiteral("reason"), *reason);
    if (actionId) argument.insert(QStringLiteral("actionId"), *actionId);
    fireAndForget(channel.invokeAppMethod(QStringLiteral("onNotificationAction"), argument),
                  QStringLiteral("[Host] The application failed to take a notification's outcome"),
                  FailureLogLevel::Warning);
}
