#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the search model download, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class SearchModelAutoDownload : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit SearchModelAutoDownload(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
};
