#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the local language model, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class LocalLlmController : public QObject {
    Q_OBJECT
public:
    explicit LocalLlmController(QObject *parent = nullptr) : QObject(parent) { }
};
