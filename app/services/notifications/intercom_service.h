#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the support chat, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class IntercomService : public QObject {
    Q_OBJECT
public:
    explicit IntercomService(QObject *parent = nullptr) : QObject(parent) { }
};
