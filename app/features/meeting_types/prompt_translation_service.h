#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the prompt translation, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class PromptTranslationService : public QObject {
    Q_OBJECT
public:
    explicit PromptTranslationService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> init() { co_return; }
};
