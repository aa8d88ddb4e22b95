#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the rating request, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class RatingRequestService : public QObject {
    Q_OBJECT
public:
    explicit RatingRequestService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> init() { co_return; }
};
