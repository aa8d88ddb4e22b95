#pragma once

#include <QObject>

#include "utils/llama_engine_native.h"

#include <qcoro/qcorotask.h>

// startup placeholder: the language-model gateway, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class LLMService : public QObject {
    Q_OBJECT
public:
    explicit LLMService(QObject *parent = nullptr) : QObject(parent) { }
    static LLMService &instance() {
        static LLMService service;
        return service;
    }
    void cancelLocalGeneration() {}
    // Application exit: the local AI helper is stopped in order.
    QCoro::Task<void> shutdownWholeLocalRuntime() { co_await LlamaEngine::shutdownWholeRuntime(); }
};
