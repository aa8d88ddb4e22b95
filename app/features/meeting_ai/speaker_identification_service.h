#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the speaker naming, standing in until its own subsystem is built. It offers only
// what start-up, sign-out and the session history store call.
class SpeakerIdentificationService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit SpeakerIdentificationService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    // A user's speaker correction was saved for the session: cached identification results of it
    // are dropped. The placeholder caches nothing.
    void speakerCorrectionSaved(std::optional<QString> cloudId, qint64 localId) {
        Q_UNUSED(cloudId);
        Q_UNUSED(localId);
    }
};
