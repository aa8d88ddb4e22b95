#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

// startup placeholder: the Nemotron streaming engines, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class NemotronEngine : public QObject {
    Q_OBJECT
public:
    explicit NemotronEngine(QObject *parent = nullptr) : QObject(parent) { }
    static std::unique_ptr<NemotronEngine> multilingual() { return std::make_unique<NemotronEngine>(); }
};
