#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the built-in meeting types, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class MeetingTypesService : public QObject {
    Q_OBJECT
public:
    explicit MeetingTypesService(QObject *parent = nullptr) : QObject(parent) { }
};
