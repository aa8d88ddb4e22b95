#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the chat messages, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class MessageService : public QObject {
    Q_OBJECT
public:
    explicit MessageService(QObject *parent = nullptr) : QObject(parent) { }
};
