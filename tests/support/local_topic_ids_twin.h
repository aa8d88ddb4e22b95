#pragma once

// The store's local topic ids, scripted: `resolveTopicId` answers each cloud topic id; unset, none
// is known.
#include "features/history/session_list_projection_mapper.h"

#include <functional>
#include <memory>

struct LocalTopicIdsTwin final : session_list_projection::LocalTopicIds {
    using Resolve = std::function<std::optional<qint64>(const QString &topicFirestoreId)>;
    explicit LocalTopicIdsTwin(Resolve resolve) : resolveTopicId(std::move(resolve)) {}
    static std::shared_ptr<const session_list_projection::LocalTopicIds> answering(Resolve resolve) {
        return std::make_shared<LocalTopicIdsTwin>(std::move(resolve));
    }

    std::optional<qint64> localTopicId(const QString &topicFirestoreId) const override {
        return resolveTopicId ? resolveTopicId(topicFirestoreId) : std::nullopt;
    }

    Resolve resolveTopicId;
};
