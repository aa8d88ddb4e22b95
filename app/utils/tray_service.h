#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the tray icon and menu, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class TrayService : public QObject {
    Q_OBJECT
public:
    explicit TrayService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> init() { co_return; }
};
