#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

// startup placeholder: the local notifications, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class NotificationService : public QObject {
    Q_OBJECT
public:
    explicit NotificationService(QObject *parent = nullptr) : QObject(parent) { }
    // Builds the service within its own 5-second limit; it always yields the service.
    static QCoro::Task<std::unique_ptr<NotificationService>> createBounded() { co_return std::make_unique<NotificationService>(); }
};
