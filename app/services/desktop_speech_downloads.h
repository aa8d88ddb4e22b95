#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the desktop speech downloads, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class DesktopSpeechDownloads : public QObject {
    Q_OBJECT
public:
    explicit DesktopSpeechDownloads(QObject *parent = nullptr) : QObject(parent) { }
};
