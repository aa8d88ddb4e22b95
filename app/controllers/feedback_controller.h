#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the feedback flow, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class FeedbackController : public QObject {
    Q_OBJECT
public:
    explicit FeedbackController(QObject *parent = nullptr) : QObject(parent) { }
};
