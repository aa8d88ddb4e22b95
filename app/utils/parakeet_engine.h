#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the Parakeet streaming engine, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ParakeetEngine : public QObject {
    Q_OBJECT
public:
    explicit ParakeetEngine(QObject *parent = nullptr) : QObject(parent) { }
};
