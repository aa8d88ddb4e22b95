#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the Nemotron encoder upgrade, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class NemotronEncoderUpgradeService : public QObject {
    Q_OBJECT
public:
    explicit NemotronEncoderUpgradeService(QObject *parent = nullptr) : QObject(parent) { }
};
