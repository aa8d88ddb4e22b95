#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the recap e-mail, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class MailerSendService : public QObject {
    Q_OBJECT
public:
    explicit MailerSendService(QObject *parent = nullptr) : QObject(parent) { }
};
