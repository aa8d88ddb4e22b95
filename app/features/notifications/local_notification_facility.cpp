/*
 * Shows, replaces, cancels and reports taps on desktop notifications under the app's own ids,
 * while the server assigns ids of its own. show notes the newest request for an app id and, once
 * the server has answered, the server's id; cancel, later showings and taps are resolved through
 * these two maps. Both sit behind shared pointers, because a coroutine or tap handler may still
 * use them after the facility is gone. Taps arrive only after initialize has run.
 */
#include "features/notifications/local_notification_facility.h"

#include "system/desktop_notification_server.h"

#include <QHash>
#include <QPointer>

namespace {

class DesktopLocalNotifications final : public LocalNotificationFacility {
public:
    explicit DesktopLocalNotifications(NotificationBackend *server) : server_(server) { }
    // The connection's context is the server, which outlives this object, so it would stay in
    // place if it were not cut here.
    ~DesktopLocalNotifications() override { QObject::disconnect(tapConnection_); }

    QCoro::Task<void> initialize(TapHandler onTap) override {
        // A repeated initialize replaces the handler; without this, one tap would be reported
        // twice.
        QObject::disconnect(tapConnection_);
        if (!server_) co_return;
        // The state is shared with the connection so a tap after this facility is gone finds nothing.
        std::shared_ptr<QHash<int, uint>> shown = shown_;
        tapConnection_ = QObject::connect(server_, &NotificationBackend::actionInvoked, server_,
                                          [shown, onTap](uint serverId, const QString &key) {
                                              if (key != QLatin1String("default") || !onTap) return;
                                              // Looks up the app id from the server's id: with 7 →
                                              // 42 in the map, an action on 42 reports a tap on 7.
                                              // An id that is not in the map is ignored. The loop
                                              // ends right after the handler, so a handler that
                                              // changes the map does not disturb the iteration.
                                              for (auto it = shown->cbegin(); it != shown->cend(); ++it) {
                                                  if (it.value() != serverId) continue;
                                                  onTap(TapResponse{it.key(), QString()});
                                                  return;
                                              }
                                          });
        co_return;
    }

    bool hasDesktopPart() const override { return server_ && server_->isAvailable(); }

    QCoro::Task<PermissionOptions> currentOptions() override {
        PermissionOptions options;
        QPointer<NotificationBackend> server = server_;
        if (!server) co_return options;
        QCoro::Task<std::optional<QStringList>> asking = server->capabilities();
        const std::optional<QStringList> caps = co_await std::move(asking);
        // No answer from the server counts as no permission; badge keeps its default, false.
        options.alert = caps && caps->contains(QStringLiteral("body"));
        options.sound = caps && caps->contains(QStringLiteral("sound"));
        co_return options;
    }

    QCoro::Task<bool> requestPermissions() override {
        // A desktop server asks nobody: whatever it allows now is the answer.
        QCoro::Task<PermissionOptions> asking = currentOptions();
        const PermissionOptions options = co_await std::move(asking);
        co_return options.alert;
    }

    QCoro::Task<void> show(int id, QString title, QString body) override {
        QPointer<NotificationBackend> server = server_;
        if (!server) co_return;
        std::shared_ptr<QHash<int, uint>> shown = shown_;
        std::shared_ptr<QHash<int, quint64>> latest = latest_;
        // Numbers start at 1 and are shared by all ids. After a cancel the lookup of the newest
        // showing yields 0, which matches no request.
        const quint64 showing = ++*showCount_;
        latest->insert(id, showing);
        NotificationBackend::Request request;
        request.summary = title;
        request.body = body;
        request.actions = QStringList{QStringLiteral("default"), QString()};
        // 0 asks the server for a new card, any other value for a replacement of that one.
        request.replacesId = shown->value(id, 0);
        QCoro::Task<uint> notifying = server->notify(request);
        const uint serverId = co_await std::move(notifying);
        // Cancelled or shown again while the server had not answered: this card is no longer wanted.
        if (latest->value(id) != showing) {
            // A card is closed only if it is not the one on record. If 42 is showing and two quick
            // requests both replace it, the outdated one also gets 42 back, and closing that would
            // take down the card still wanted.
            if (server && serverId != 0 && shown->value(id, 0) != serverId) {
                QCoro::Task<void> closing = server->close(serverId);
                co_await std::move(closing);
            }
            co_return;
        }
        // A 0 from the server may be stored as well; cancel then has nothing to close and the next
        // showing asks for a new card.
        shown->insert(id, serverId);
    }

    QCoro::Task<void> cancel(int id) override {
        QPointer<NotificationBackend> server = server_;
        std::shared_ptr<QHash<int, uint>> shown = shown_;
        // Removed even when no card is on record yet, so a showing still waiting for the server
        // finds itself unwanted and closes its own card.
        latest_->remove(id);
        const uint serverId = shown->take(id);
        if (!server || serverId == 0) co_return;
        QCoro::Task<void> closing = server->close(serverId);
        co_await std::move(closing);
    }

private:
    QPointer<NotificationBackend> server_;
    // App id → the server's id of the card on record; entries are added once the server has
    // answered.
    std::shared_ptr<QHash<int, uint>> shown_ = std::make_shared<QHash<int, uint>>();
    // App id → the newest showing asked for; a cancel removes it.
    std::shared_ptr<QHash<int, quint64>> latest_ = std::make_shared<QHash<int, quint64>>();
    std::shared_ptr<quint64> showCount_ = std::make_shared<quint64>(0);
    QMetaObject::Connection tapConnection_;
};

}  // namespace

std::unique_ptr<LocalNotificationFacility> makeDesktopLocalNotificationFacility(NotificationBackend *server) {
    return std::make_unique<DesktopLocalNotifications>(server);
}

std::unique_ptr<LocalNotificationFacility> makeSessionBusLocalNotificationFacility() {
    // Made on the first call and not deleted, which meets the rule that the server outlives every
    // facility using it.
    static DBusNotificationBackend *bus = new DBusNotificationBackend();
    return makeDesktopLocalNotificationFacility(bus);
}
