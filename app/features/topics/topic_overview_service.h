#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the topic overview, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class TopicOverviewService : public QObject {
    Q_OBJECT
public:
    explicit TopicOverviewService(QObject *parent = nullptr) : QObject(parent) { }
};
