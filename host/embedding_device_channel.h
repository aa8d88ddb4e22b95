#pragma once

#include <QByteArray>
#include <QVariantMap>

// The host's side of the embedding device and power channels on Linux.
namespace embedding_device {

// Memory state from the kernel's pressure file (/proc/pressure/memory): "memoryPressure" when
// tasks stalled on memory for at least 10 % of the last 10 seconds ("some avg10"),
// "memoryCritical" when all tasks did ("full avg10" of at least 10 %). Empty for text that is
// not such a file.
QVariantMap memoryFromPressure(const QByteArray &text);

// "snapshot": the memory state and, where the network backend knows it, "unmetered";
// "approve": true (a verified model needs no further approval here). Power snapshots answer an
// empty map: no power gate is read on this platform.
void registerHandlers();

}  // namespace embedding_device
