#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

#include <QString>

#include <optional>

// startup placeholder: the embedding service, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class EmbeddingService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit EmbeddingService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    std::optional<QString> selectedProfile() const { return std::nullopt; }
    QCoro::Task<void> shutdown() { co_return; }
};
