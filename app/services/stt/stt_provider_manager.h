#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

class SecureStorageService;

// startup placeholder: the speech-to-text provider manager, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class STTProviderManager : public QObject {
    Q_OBJECT
public:
    STTProviderManager(SecureStorageService *secureStorage, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(secureStorage); }
    QCoro::Task<void> waitUntilLoaded() { co_return; }
};
