#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class NotificationBackend;

// The operating system's local-notification client as the notification service uses it: system
// notifications under fixed integer ids, the alert permission and taps. Main thread only.
class LocalNotificationFacility {
public:
    struct PermissionOptions {
        bool alert = false;
        bool badge = false;
        bool sound = false;
    };
    // The tapped notification's response: its id and payload text.
    struct TapResponse {
        int id = 0;
        QString payload;
    };
    using TapHandler = std::function<void(TapResponse)>;

    virtual ~LocalNotificationFacility() = default;
    // Sets the client up without asking for any permission; taps go to `onTap`. Throws on failure.
    virtual QCoro::Task<void> initialize(TapHandler onTap) = 0;
    // Whether the desktop part of the client exists (none: no permission, nothing shown).
    virtual bool hasDesktopPart() const = 0;
    // The permission the system grants now. Throws on failure.
    virtual QCoro::Task<PermissionOptions> currentOptions() = 0;
    // Asks the system for alert and badge permission; answers whether it was granted.
    virtual QCoro::Task<bool> requestPermissions() = 0;
    // Shows (or replaces) notification `id` with alert on, sound and badge off and an empty payload.
    virtual QCoro::Task<void> show(int id, QString title, QString body) = 0;
    virtual QCoro::Task<void> cancel(int id) = 0;
};

// This build's client: the desktop notification server. An App id maps to the server's id of its
// latest showing (so a second showing replaces the first), cancel closes it, the alert permission
// means a server answers and lists "body" among its capabilities, and a tap is its "default" action.
// `server` is not owned and must outlive the facility.
std::unique_ptr<LocalNotificationFacility> makeDesktopLocalNotificationFacility(NotificationBackend *server);
// The session bus's server, made once for the process.
std::unique_ptr<LocalNotificationFacility> makeSessionBusLocalNotificationFacility();
