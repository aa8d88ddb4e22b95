#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the Nemotron model repair, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class NemotronModelRepairService : public QObject {
    Q_OBJECT
public:
    explicit NemotronModelRepairService(QObject *parent = nullptr) : QObject(parent) { }
};
