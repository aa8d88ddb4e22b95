#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the prompt usage, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class PromptUsageService : public QObject {
    Q_OBJECT
public:
    explicit PromptUsageService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> loadUsageData() { co_return; }
};
