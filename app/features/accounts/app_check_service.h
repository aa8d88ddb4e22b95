#pragma once

#include <QObject>

#include <optional>

#include <qcoro/qcorotask.h>

#include "runtime/shared_task.h"

// App attestation of the default cloud app, activated once at start-up and bounded to 5 seconds;
// every failure is a warning and the start goes on without attestation. This platform has no
// device attestation provider, so requests go unattested unless one is installed.
class AppCheckService : public QObject {
    Q_OBJECT
public:
    static constexpr auto kActivationLimit = std::chrono::seconds(5);

    explicit AppCheckService(QObject *parent = nullptr) : QObject(parent) { }
    static AppCheckService &instance();

    // The first call starts the activation; later calls wait for the same one. Never fails.
    QCoro::Task<void> initialize();

private:
    static QCoro::Task<void> activate();
    static QCoro::Task<void> activateBounded();
    std::optional<SharedTask<void>> activation_;
};
