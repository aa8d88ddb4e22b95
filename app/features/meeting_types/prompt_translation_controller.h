#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the prompt translation flow, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class PromptTranslationController : public QObject {
    Q_OBJECT
public:
    explicit PromptTranslationController(QObject *parent = nullptr) : QObject(parent) { }
};
