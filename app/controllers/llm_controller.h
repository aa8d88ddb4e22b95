#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the LLM controller, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class LLMController : public QObject {
    Q_OBJECT
public:
    explicit LLMController(QObject *parent = nullptr) : QObject(parent) { }
};
