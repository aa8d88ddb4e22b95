#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the Google calendar authorisation, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class GoogleCalendarAuth : public QObject {
    Q_OBJECT
public:
    explicit GoogleCalendarAuth(QObject *parent = nullptr) : QObject(parent) { }
};
