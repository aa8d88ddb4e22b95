#pragma once

// The attachment run state and store as the reference answers see them: run tokens that a test
// can end (stop, or a new run), a settable set of current passages, and parent watches the test
// fires by hand. A capture can be held open to keep a revalidation waiting.
#include "features/attachments/reference_sources.h"

#include <QPointer>

#include <map>
#include <memory>

namespace rozi::test {

class AttachmentSourcesTwin : public AttachmentRunTokens, public AttachmentSourceChecks {
public:
    bool stopped = false;
    quint64 generation = 1;
    QSet<SourceKey> current;
    bool failCaptures = false;
    int captures = 0;

    std::optional<AttachmentRunToken> begin(const QString &userId) override {
        if (stopped || userId.isEmpty()) return std::nullopt;
        return AttachmentRunToken{userId, generation};
    }
    bool isCurrent(const AttachmentRunToken &token, const QString &userId) const override {
        return !stopped && !userId.isEmpty() && token.userId == userId && token.generation == generation;
    }

    QCoro::Task<CurrentSources> captureCurrentSources(QString userId, std::vector<ReferencePassage> passages) override {
        Q_UNUSED(userId);
        Q_UNUSED(passages);
        ++captures;
        if (failCaptures) throw std::runtime_error("attachment store unavailable");
        co_return CurrentSources([this]() { return current; });
    }

    std::unique_ptr<AttachmentParentWatch> watchParent(const QString &userId, const QString &parentId) override {
        Q_UNUSED(userId);
        auto watch = std::make_unique<AttachmentParentWatch>();
        watches_.emplace(parentId, QPointer<AttachmentParentWatch>(watch.get()));
        return watch;
    }

    // How many watches of the parent are still subscribed.
    int openWatches(const QString &parentId) const {
        int open = 0;
        for (auto [it, end] = watches_.equal_range(parentId); it != end; ++it) open += it->second ? 1 : 0;
        return open;
    }
    void fireChanged(const QString &parentId) {
        for (auto [it, end] = watches_.equal_range(parentId); it != end; ++it)
            if (it->second) emit it->second->changed();
    }
    void fireFailed(const QString &parentId) {
        for (auto [it, end] = watches_.equal_range(parentId); it != end; ++it)
            if (it->second) emit it->second->failed();
    }

private:
    std::multimap<QString, QPointer<AttachmentParentWatch>> watches_;
};

}  // namespace rozi::test
