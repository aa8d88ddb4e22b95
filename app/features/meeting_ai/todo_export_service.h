#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the to-do export, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class TodoExportService : public QObject {
    Q_OBJECT
public:
    explicit TodoExportService(QObject *parent = nullptr) : QObject(parent) { }
};
