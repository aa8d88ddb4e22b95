#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the file context prompts, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class FileContextPromptService : public QObject {
    Q_OBJECT
public:
    explicit FileContextPromptService(QObject *parent = nullptr) : QObject(parent) { }
};
