#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the audio import, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AudioImportService : public QObject {
    Q_OBJECT
public:
    explicit AudioImportService(QObject *parent = nullptr) : QObject(parent) { }
};
