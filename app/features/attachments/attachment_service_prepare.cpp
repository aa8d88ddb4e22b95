// Preparing a parent before it is shown: the cloud copies of its attachments are read in (other
// devices' files and deletions) and its own local changes pushed.
#include "features/attachments/attachment_service.h"

#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/attachment_sync.h"

#include <QPointer>

#include "runtime/task_helpers.h"

namespace {

QCoro::Task<std::optional<bool>> answered(std::optional<bool> value) { co_return value; }

}  // namespace

QCoro::Task<std::optional<bool>> AttachmentService::prepareSession(QString sessionId) {
    QPointer<AttachmentService> self(this);
    try {
        AttachmentRunState *state = env_.runState ? env_.runState() : nullptr;
        const QString uid = currentUid();
        const std::optional<AttachmentRunToken> token = state ? state->begin(uid) : std::nullopt;
        if (!token || sessionId.isEmpty()) co_return false;
        const auto ready = [self, token] {
            if (!self || !self->isCurrent(*token)) return false;
            AttachmentSync *sync = self->env_.sync ? self->env_.sync() : nullptr;
            AttachmentStore *store = self->env_.store ? self->env_.store() : nullptr;
            return sync && store && sync->canSyncNow(token->userId);
        };
        if (!ready()) co_return false;
        QCoro::Task<std::optional<QString>> looking = env_.store()->contextIdForSession(uid, sessionId);
        const std::optional<QString> contextId = co_await std::move(looking);
        if (!ready()) co_return false;
        QCoro::Task<bool> hydrating = self->env_.sync()->hydrateSession(uid, sessionId);
        const bool hydrated = co_await std::move(hydrating);
        if (!ready()) co_return false;
        QCoro::Task<void> vectors = self->env_.sync()->pushVectors(uid);
        co_await std::move(vectors);
        if (!ready()) co_return false;
        std::optional<bool> contextResult = true;
        if (contextId && !contextId->isEmpty()) {
            QCoro::Task<std::optional<bool>> preparing = self->prepareContext(*contextId);
            contextResult = co_await std::move(preparing);
            if (!ready()) co_return false;
        }
        if (!hydrated || !contextResult) co_return std::nullopt;
        co_return *contextResult;
    } catch (...) {
        logAttachmentFailure(QStringLiteral("prepareSession"), std::current_exception());
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<bool>> AttachmentService::prepareContext(QString contextId) {
    AttachmentRunState *state = env_.runState ? env_.runState() : nullptr;
    const QString uid = currentUid();
    const std::optional<AttachmentRunToken> token = state ? state->begin(uid) : std::nullopt;
    contextId = contextId.trimmed();
    if (!token || contextId.isEmpty()) return answered(false);
    const QString key = uid + QChar(0x1f) + contextId;
    if (auto running = contextPreparations_.find(key); running != contextPreparations_.end()) return running->second->get();
    auto shared = std::make_shared<SharedTask<std::optional<bool>>>(runContextPreparation(*token, contextId));
    contextPreparations_[key] = shared;
    QPointer<AttachmentService> self(this);
    fireAndForget(
        [self, key, shared]() -> QCoro::Task<void> {
            QCoro::Task<std::optional<bool>> waiting = shared->get();
            co_await std::move(waiting);
            if (!self) co_return;
            auto it = self->contextPreparations_.find(key);
            if (it != self->contextPreparations_.end() && it->second == shared) self->contextPreparations_.erase(it);
        },
        QStringLiteral("[Attachments] prepareContext failed"), FailureLogLevel::Warning);
    return shared->get();
}

QCoro::Task<std::optional<bool>> AttachmentService::runContextPreparation(AttachmentRunToken token, QString contextId) {
    QPointer<AttachmentService> self(this);
    const QString uid = token.userId;
    try {
        const auto ready = [self, token] {
            if (!self || !self->isCurrent(token)) return false;
            AttachmentSync *sync = self->env_.sync ? self->env_.sync() : nullptr;
            AttachmentStore *store = self->env_.store ? self->env_.store() : nullptr;
            return sync && store && sync->canSyncNow(token.userId);
        };
        if (!ready()) co_return false;
        QCoro::Task<void> readying = env_.store()->prepareContext(uid, contextId);
        co_await std::move(readying);
        if (!ready()) co_return false;
        QCoro::Task<bool> hydrating = self->env_.sync()->hydrateParent(uid, AttachmentParentKind::context, contextId);
        const bool hydrated = co_await std::move(hydrating);
        if (!ready()) co_return false;
        QCoro::Task<QList<ContextAttachment>> listing = self->env_.store()->forParent(uid, AttachmentParentKind::context, contextId, true);
        const QList<ContextAttachment> rows = co_await std::move(listing);
        if (!ready()) co_return false;
        for (const ContextAttachment &row : rows) {
            if (!row.dirty) continue;
            QCoro::Task<void> pushing = self->env_.sync()->pushAttachment(uid, row.id);
            co_await std::move(pushing);
            if (!ready()) co_return false;
        }
        QCoro::Task<void> vectors = self->env_.sync()->pushVectors(uid);
        co_await std::move(vectors);
        if (!ready()) co_return false;
        if (!hydrated) co_return std::nullopt;
        co_return true;
    } catch (...) {
        logAttachmentFailure(QStringLiteral("prepareContext"), std::current_exception());
        co_return std::nullopt;
    }
}
