#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the transcript clean-up, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class TranscriptCleanerService : public QObject {
    Q_OBJECT
public:
    explicit TranscriptCleanerService(QObject *parent = nullptr) : QObject(parent) { }
};
