#pragma once

#include "features/attachments/reference_sources.h"

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the attachment run state, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, and the run tokens the reference answers take: one for any signed-in
// user, since no attachment work runs that could be stopped.
class AttachmentRunState : public QObject, public AttachmentRunTokens {
    Q_OBJECT
public:
    explicit AttachmentRunState(QObject *parent = nullptr) : QObject(parent) { }
    std::optional<AttachmentRunToken> begin(const QString &userId) override {
        if (userId.isEmpty()) return std::nullopt;
        return AttachmentRunToken{userId, 0};
    }
    bool isCurrent(const AttachmentRunToken &token, const QString &userId) const override {
        return !userId.isEmpty() && token.userId == userId && token.generation == 0;
    }
};
