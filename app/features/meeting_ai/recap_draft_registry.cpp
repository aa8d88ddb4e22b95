#include "features/meeting_ai/recap_draft_registry.h"

#include <stdexcept>

QString RecapDraftRegistry::resolveRecapDraftKey(const std::optional<QString> &firestoreId, const QString &processingKey,
                                                 const std::optional<qint64> &sessionId) {
    if (!processingKey.isEmpty()) return processingKey;
    if (firestoreId) return *firestoreId;
    return sessionId ? QString::number(*sessionId) : QString();
}

RecapDraftLease RecapDraftRegistry::begin(const QString &key) {
    if (key.isEmpty()) throw std::invalid_argument("key: must not be empty");
    const quint64 number = ++counter_;
    latest_.insert(key, number);
    drafts_.insert(key, QString());
    emit draftsChanged();
    return RecapDraftLease{key, number};
}

std::optional<RecapDraftLease> RecapDraftRegistry::beginResolved(const std::optional<QString> &firestoreId,
                                                                 const QString &processingKey,
                                                                 const std::optional<qint64> &sessionId) {
    const QString key = resolveRecapDraftKey(firestoreId, processingKey, sessionId);
    if (key.isEmpty()) return std::nullopt;
    return begin(key);
}

bool RecapDraftRegistry::isLatest(const RecapDraftLease &lease) const {
    const auto it = latest_.constFind(lease.key);
    return it != latest_.constEnd() && *it == lease.number;
}

bool RecapDraftRegistry::update(const RecapDraftLease &lease, const QString &text) {
    if (!isLatest(lease)) return false;
    drafts_.insert(lease.key, text);
    emit draftsChanged();
    return true;
}

bool RecapDraftRegistry::finish(const RecapDraftLease &lease) {
    if (!isLatest(lease)) return false;
    latest_.remove(lease.key);
    drafts_.remove(lease.key);
    emit draftsChanged();
    return true;
}

void RecapDraftRegistry::clear() {
    const bool had = !drafts_.isEmpty() || !latest_.isEmpty();
    drafts_.clear();
    latest_.clear();
    if (had) emit draftsChanged();
}

std::optional<QString> RecapDraftRegistry::draft(const QString &key) const {
    const auto it = drafts_.constFind(key);
    if (it == drafts_.constEnd()) return std::nullopt;
    return *it;
}

QVariantMap RecapDraftRegistry::drafts() const {
    QVariantMap out;
    for (auto it = drafts_.constBegin(); it != drafts_.constEnd(); ++it) out.insert(it.key(), it.value());
    return out;
}
