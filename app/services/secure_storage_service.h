#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the keychain storage of API keys, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SecureStorageService : public QObject {
    Q_OBJECT
public:
    explicit SecureStorageService(QObject *parent = nullptr) : QObject(parent) { }
};
