#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the rolling transcript summary, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class TranscriptSummaryService : public QObject {
    Q_OBJECT
public:
    explicit TranscriptSummaryService(QObject *parent = nullptr) : QObject(parent) { }
};
