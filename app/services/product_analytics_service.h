#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: product analytics, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ProductAnalyticsService : public QObject {
    Q_OBJECT
public:
    explicit ProductAnalyticsService(QObject *parent = nullptr) : QObject(parent) { }
    // Starts the analytics client; completes at once here.
    QCoro::Task<void> initialize() { co_return; }
};
