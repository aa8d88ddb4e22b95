#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the deep-link router, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AppLinksService : public QObject {
    Q_OBJECT
public:
    explicit AppLinksService(QObject *parent = nullptr) : QObject(parent) { }
};
