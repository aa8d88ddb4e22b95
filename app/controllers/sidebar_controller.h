#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the sidebar, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SidebarController : public QObject {
    Q_OBJECT
public:
    explicit SidebarController(QObject *parent = nullptr) : QObject(parent) { }
};
