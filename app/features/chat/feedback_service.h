#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the answer feedback, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class FeedbackService : public QObject {
    Q_OBJECT
public:
    explicit FeedbackService(QObject *parent = nullptr) : QObject(parent) { }
};
