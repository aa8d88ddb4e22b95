#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the Whisper engine, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class WhisperEngine : public QObject {
    Q_OBJECT
public:
    explicit WhisperEngine(QObject *parent = nullptr) : QObject(parent) { }
};
