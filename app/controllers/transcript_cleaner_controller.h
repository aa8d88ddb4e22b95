#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the transcript clean-up flow, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class TranscriptCleanerController : public QObject {
    Q_OBJECT
public:
    explicit TranscriptCleanerController(QObject *parent = nullptr) : QObject(parent) { }
};
