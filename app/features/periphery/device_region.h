#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// The device's region code, read once per process from the host channel "com.rozi.device_region"
// within 250 ms. Never fails for the failures it expects (no bridge, platform error, time-out).
class DeviceRegion {
public:
    static constexpr int kLimitMs = 250;
    static const QString kChannel;

    static QCoro::Task<void> load();
    // The region code the host answered, if any.
    static std::optional<QString> regionCode();
    // Forgets the result so the next load() asks again (tests).
    static void resetForTest();
};
