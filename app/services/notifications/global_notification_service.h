#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: native notifications, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class GlobalNotificationService : public QObject {
    Q_OBJECT
public:
    explicit GlobalNotificationService(QObject *parent = nullptr) : QObject(parent) { }
    static void initialize() {}
    static void bringRoziToFront() {}
};
