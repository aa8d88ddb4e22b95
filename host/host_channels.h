#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

class HostWindow;
class NotificationBackend;

// The native side of the host channels of the shell: "com.rozi.device_region",
// "rozi/global_notifications", "com.rozi.ocr", "com.rozi.device_calendar", "com.rozi.orvane_tts", "com.rozi.app/sparkle", the local AI helper's two
// channels and "bot.rozi.custom_model_bookmarks".
namespace HostChannels {

// Registers every handler; `window` receives bring-to-front requests. The meeting activity monitor
// ("rozi/meeting_activity") is held until releaseMeetingActivity(). Notifications go through
// `notifications` (not owned; outlives the handlers), or the session bus's server when null.
void registerAll(HostWindow *window, NotificationBackend *notifications = nullptr);

// Lets the meeting activity monitor, held by registerAll, watch the audio server once the App has
// asked it to; the program calls it after the App's first frame. Idempotent.
void releaseMeetingActivity();

// The region code of a locale ("DE" for de_DE); nullopt when it names no territory.
std::optional<QString> regionCodeOf(const QLocale &locale);

// The update feed's address: the host setting "updates/appcastUrl", else the deployment's feed.
QString appcastUrl();

}  // namespace HostChannels
