#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the transcript screen state, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class TranscriptScreen : public QObject {
    Q_OBJECT
public:
    explicit TranscriptScreen(QObject *parent = nullptr) : QObject(parent) { }
};
