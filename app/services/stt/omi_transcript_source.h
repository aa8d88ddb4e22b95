#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the wearable transcript source, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class OmiTranscriptSource : public QObject {
    Q_OBJECT
public:
    explicit OmiTranscriptSource(QObject *parent = nullptr) : QObject(parent) { }
};
