#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the speech-to-text provider registry, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class STTProviderRegistry : public QObject {
    Q_OBJECT
public:
    explicit STTProviderRegistry(QObject *parent = nullptr) : QObject(parent) { }
    static void initializeProviders() {}
};
