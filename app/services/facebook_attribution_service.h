#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: ad attribution, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class FacebookAttributionService : public QObject {
    Q_OBJECT
public:
    explicit FacebookAttributionService(QObject *parent = nullptr) : QObject(parent) { }
    static QCoro::Task<void> initialize() { co_return; }
};
