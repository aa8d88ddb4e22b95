#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the personalization records, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class PersonalizationStore : public QObject {
    Q_OBJECT
public:
    explicit PersonalizationStore(QObject *parent = nullptr) : QObject(parent) { }
};
