#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the local AI device test, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class LocalAiDeviceTestService : public QObject {
    Q_OBJECT
public:
    explicit LocalAiDeviceTestService(QObject *parent = nullptr) : QObject(parent) { }

    // A stored result no longer describes the selected model.
    void invalidateForModelChange() { ++modelChangeGeneration_; }
    int modelChangeGeneration() const { return modelChangeGeneration_; }

private:
    int modelChangeGeneration_ = 0;
};
