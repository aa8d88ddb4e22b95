#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the embedding speed test, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class EmbeddingSpeedTestService : public QObject {
    Q_OBJECT
public:
    explicit EmbeddingSpeedTestService(QObject *parent = nullptr) : QObject(parent) { }
};
