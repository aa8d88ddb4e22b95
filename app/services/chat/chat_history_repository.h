#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the chat history store, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ChatHistoryRepository : public QObject {
    Q_OBJECT
public:
    explicit ChatHistoryRepository(QObject *parent = nullptr) : QObject(parent) { }
};
