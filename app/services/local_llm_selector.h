#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the local model selection, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class LocalLlmSelector : public QObject {
    Q_OBJECT
public:
    explicit LocalLlmSelector(QObject *parent = nullptr) : QObject(parent) { }
};
