#pragma once

// The attachment sync's own machinery shared by its source files: the per-attachment chains, the
// tracking of running operations and small cloud helpers.
#include "features/attachments/attachment_cloud_forms.h"
#include "features/attachments/attachment_failure_log.h"
#include "features/attachments/attachment_sync.h"

#include "core/files/background_worker.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <type_traits>

struct AttachmentSync::Tracked {
    AsyncEvent done;
    std::exception_ptr error;
};

namespace attachment_sync_detail {

inline QString chainKey(const QString &uid, const QString &id, bool hydrate) {
    return uid + QChar(0x1f) + id + QChar(0x1f) + (hydrate ? QLatin1Char('h') : QLatin1Char('p'));
}
inline QString parentKey(const QString &uid, AttachmentParentKind kind, const QString &parentId) {
    return uid + QChar(0x1f) + ContextAttachment::parentKindToDb(kind) + QChar(0x1f) + parentId;
}
inline QString baseKey(const QString &uid, const QString &id, quint64 generation) {
    return uid + QChar(0x1f) + id + QChar(0x1f) + QString::number(generation);
}
inline bool syncable(AttachmentStatus status) {
    return status == AttachmentStatus::ready || status == AttachmentStatus::partial || status == AttachmentStatus::failed;
}
inline bool sameVersion(const ContextAttachment &a, const ContextAttachment &b) { return a.updatedAt == b.updatedAt && a.status == b.status; }
// The `chunkRevision` of a document, when it is a string.
inline std::optional<QString> revisionOf(const firebase::DocumentSnapshot &doc) {
    if (!doc.exists()) return std::nullopt;
    const firebase::Value *v = doc.data().find(u"chunkRevision");
    if (!v || !v->isString()) return std::nullopt;
    return v->toString();
}
inline QCoro::Task<void> yieldOnce() { return yieldToEventLoop(); }

}  // namespace attachment_sync_detail

template <typename T>
QCoro::Task<T> AttachmentSync::serialized(QString uid, QString id, bool hydrate, std::function<QCoro::Task<T>()> action) {
    const QString key = attachment_sync_detail::chainKey(uid, id, hydrate);
    std::shared_ptr<AsyncEvent> previous;
    if (auto it = chains_.find(key); it != chains_.end()) previous = it->second;
    auto mine = std::make_shared<AsyncEvent>();
    chains_[key] = mine;
    QPointer<AttachmentSync> self(this);
    const auto finish = [self, key, mine] {
        if (self) {
            auto it = self->chains_.find(key);
            if (it != self->chains_.end() && it->second == mine) self->chains_.erase(it);
        }
        mine->set();
    };
    if (previous) co_await *previous;
    try {
        QCoro::Task<T> running = action();
        if constexpr (std::is_void_v<T>) {
            co_await std::move(running);
            finish();
        } else {
            T value = co_await std::move(running);
            finish();
            co_return value;
        }
    } catch (...) {
        finish();
        throw;
    }
}

template <typename T>
QCoro::Task<T> AttachmentSync::track(QCoro::Task<T> operation) {
    auto entry = std::make_shared<Tracked>();
    inFlight_.insert(entry);
    QPointer<AttachmentSync> self(this);
    const auto finish = [self, entry] {
        if (self) self->inFlight_.erase(entry);
        entry->done.set();
    };
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            finish();
        } else {
            T value = co_await std::move(operation);
            finish();
            co_return value;
        }
    } catch (...) {
        entry->error = std::current_exception();
        logAttachmentFailure(QStringLiteral("syncAttachment"), entry->error);
        finish();
        throw;
    }
}
