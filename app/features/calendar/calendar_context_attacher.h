#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

class SessionController;

// startup placeholder: the calendar context of sessions, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class CalendarContextAttacher : public QObject {
    Q_OBJECT
public:
    CalendarContextAttacher(SessionController *sessionController, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(sessionController); }
};
