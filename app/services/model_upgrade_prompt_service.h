#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the model upgrade prompts, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ModelUpgradePromptService : public QObject {
    Q_OBJECT
public:
    explicit ModelUpgradePromptService(QObject *parent = nullptr) : QObject(parent) { }
};
