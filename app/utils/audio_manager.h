#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the audio manager, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AudioManager : public QObject {
    Q_OBJECT
public:
    explicit AudioManager(QObject *parent = nullptr) : QObject(parent) { }
    // Removes stale speech-to-text cache files; nothing is cached on this build yet.
    static QCoro::Task<void> sweepSttCache() { co_return; }
};
