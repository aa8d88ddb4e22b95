#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the prompt library import, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class PromptLibrary : public QObject {
    Q_OBJECT
public:
    explicit PromptLibrary(QObject *parent = nullptr) : QObject(parent) { }
    // Imports the bundled prompts; nothing to import on this build yet.
    static QCoro::Task<void> importPrompts() { co_return; }
};
