#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the sharing, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ShareService : public QObject {
    Q_OBJECT
public:
    explicit ShareService(QObject *parent = nullptr) : QObject(parent) { }
};
