#pragma once

#include "features/attachments/reference_sources.h"
#include "runtime/user_data_resettable.h"

#include <QObject>

#include <qcoro/qcorotask.h>

// startup placeholder: the attachment run state, standing in until its own subsystem is built. It
// hands out run tokens (the uid and the run generation) and answers whether one is still current.
// A stop (account deletion) and every reset of the user's data (sign-out) start a new generation,
// so work begun before them stops at its next check; after a stop no token is given until the
// next account is ready.
class AttachmentRunState : public QObject, public AttachmentRunTokens, public UserDataResettable {
    Q_OBJECT
public:
    explicit AttachmentRunState(QObject *parent = nullptr) : QObject(parent) { }
    std::optional<AttachmentRunToken> begin(const QString &userId) override {
        if (stopped_ || userId.isEmpty()) return std::nullopt;
        return AttachmentRunToken{userId, generation_};
    }
    bool isCurrent(const AttachmentRunToken &token, const QString &userId) const override {
        return !stopped_ && token.generation == generation_ && token.userId == userId;
    }
    // Attachment work stops: every token is stale and none is given.
    void stop() {
        stopped_ = true;
        ++generation_;
    }
    // An account is ready: tokens are given again, of a new generation.
    void start() {
        if (!stopped_) return;
        stopped_ = false;
        ++generation_;
    }
    QCoro::Task<void> resetUserData() override {
        ++generation_;
        co_return;
    }
    quint64 generation() const { return generation_; }

private:
    bool stopped_ = false;
    quint64 generation_ = 0;
};
