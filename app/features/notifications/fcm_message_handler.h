#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the push-message handler, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class FcmMessageHandler : public QObject {
    Q_OBJECT
public:
    explicit FcmMessageHandler(QObject *parent = nullptr) : QObject(parent) { }
};
