#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// The host's side of the embedding device and power channels on Linux.
namespace embedding_device {

// Memory state from the kernel's pressure file (/proc/pressure/memory): "memoryPressure" when
// tasks stalled on memory for at least 10 % of the last 10 seconds ("some avg10"),
// "memoryCritical" when all tasks did ("full avg10" of at least 10 %). Empty for text that is
// not such a file.
QVariantMap memoryFromPressure(const QByteArray &text);

// The power map from what the system reports, each part absent when it could not be read:
// UPower's "OnBattery" gives "externalPower" (its negation), the display device's warning level
// gives "lowBattery" (3 low, 4 critical and 5 action are low), and power-profiles-daemon's
// active profile gives "lowPower" ("power-saver"); a thermal state name gives "thermal" with
// "thermalAvailable" true, else "thermalAvailable" is false.
QVariantMap powerFromSystem(std::optional<bool> onBattery, std::optional<uint> warningLevel, std::optional<QString> activeProfile,
                            std::optional<QString> thermal = std::nullopt);

// The hottest state of the thermal zones under `root` (the kernel's /sys/class/thermal):
// "critical" at or above a zone's "hot" or "critical" trip point, "serious" at or above its
// "passive" (throttling) trip point, "fair" within 10 °C of the lowest of those, else "nominal".
// A zone without such trip points is judged by 100, 90 and 80 °C. None when no zone gives a
// temperature. At most 64 zones and 32 trip points each are read, 64 bytes per file.
std::optional<QString> thermalFromSysfs(const QString &root);

// "snapshot": the memory state and, where NetworkManager's "Metered" on the system bus says yes or
// no (or a development run scripts it, see DevelopmentNetwork), "unmetered"; an unknown answer,
// no answer within 250 ms or no NetworkManager leave it absent;
// "approve": true (a verified model needs no further approval here). Its event channel stays
// open and sends a "network" event, with that reading, when the network backend reports a change
// of metering. The power channel's
// "snapshot" asks UPower and power-profiles-daemon on the system bus at once, without holding the
// event loop, and answers within 250 ms of the bus, with the thermal state of /sys/class/thermal.
// Its event channel sends a new power map whenever a reading every 20 seconds differs from the
// last one sent.
void registerHandlers();

}  // namespace embedding_device
