#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the meeting minutes, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class MeetingMinutesService : public QObject {
    Q_OBJECT
public:
    explicit MeetingMinutesService(QObject *parent = nullptr) : QObject(parent) { }
};
