#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the meeting recap, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class MeetingSummaryService : public QObject {
    Q_OBJECT
public:
    explicit MeetingSummaryService(QObject *parent = nullptr) : QObject(parent) { }
};
