#pragma once

#include "features/attachments/reference_sources.h"

#include <QObject>

// The one fence of asynchronous attachment work. A step takes a token when it starts and, after
// every wait, asks whether it is still current for the user signed in now; a stale step stops
// without writing. A stop makes every earlier token stale for good (the generation only grows);
// while stopped no token is given until a resume. A stop for an account deletion holds the
// state: a plain resume does nothing until the hold is cleared.
class AttachmentRunState : public QObject, public AttachmentRunTokens {
    Q_OBJECT
public:
    explicit AttachmentRunState(QObject *parent = nullptr) : QObject(parent) { }

    std::optional<AttachmentRunToken> begin(const QString &userId) override {
        if (stopped_ || userId.isEmpty()) return std::nullopt;
        return AttachmentRunToken{userId, generation_};
    }
    bool isCurrent(const AttachmentRunToken &token, const QString &userId) const override {
        return !stopped_ && !userId.isEmpty() && token.generation == generation_ && token.userId == userId;
    }
    void stop() {
        stopped_ = true;
        ++generation_;
    }
    // Tokens are given again (of the generation the last stop left), unless held for a deletion.
    void resume() {
        if (!heldForDeletion_) stopped_ = false;
    }
    bool stopped() const { return stopped_; }
    bool heldForDeletion() const { return heldForDeletion_; }
    void setHeldForDeletion(bool held) { heldForDeletion_ = held; }
    quint64 generation() const { return generation_; }

private:
    bool stopped_ = false;
    bool heldForDeletion_ = false;
    quint64 generation_ = 0;
};
