#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

#include <functional>

// startup placeholder: the meeting import runs, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ImportRunCoordinator : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    ImportRunCoordinator(std::function<bool()> isDeviceSelfTestRunning, std::function<bool()> ownsCaptureEngines, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(isDeviceSelfTestRunning); Q_UNUSED(ownsCaptureEngines); }
    QCoro::Task<void> resetUserData() override { co_return; }
    // Whether an import runs or is being cancelled; no import runs before the importers exist.
    bool isExecuting() const { return false; }
    // Whether the import progress tile shows on the sessions list (a run, its cancelling, or a
    // failure left visible); never before the importers exist.
    bool tileVisible() const { return false; }
};
