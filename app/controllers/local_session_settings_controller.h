#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the local session settings, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class LocalSessionSettingsController : public QObject {
    Q_OBJECT
public:
    explicit LocalSessionSettingsController(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> init() { co_return; }
    // Start at once with the user's defaults instead of opening the start sheet.
    bool alwaysQuickStart() const { return alwaysQuickStart_; }
    void setAlwaysQuickStart(bool on) { alwaysQuickStart_ = on; }

private:
    bool alwaysQuickStart_ = false;
};
