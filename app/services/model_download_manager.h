#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the model downloads, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class ModelDownloadManager : public QObject {
    Q_OBJECT
public:
    explicit ModelDownloadManager(QObject *parent = nullptr) : QObject(parent) { }
};
