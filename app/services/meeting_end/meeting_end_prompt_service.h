#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the meeting-end prompt, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class MeetingEndPromptService : public QObject {
    Q_OBJECT
public:
    explicit MeetingEndPromptService(QObject *parent = nullptr) : QObject(parent) { }
};
