#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the layout modes, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class LayoutService : public QObject {
    Q_OBJECT
public:
    explicit LayoutService(QObject *parent = nullptr) : QObject(parent) { }
};
