#pragma once

// The retrieval service's neighbours, scripted with the old member names: each answer a test sets;
// an unset one answers as a missing neighbour does (no store, run tokens or embeddings, nobody
// signed in, no context, topic or company context).
#include "features/attachments/context_retrieval_service.h"

#include <functional>
#include <memory>

struct ContextRetrievalTwin final : ContextRetrievalService::Neighbours {
    struct Script {
        std::function<AttachmentStore *()> store;
        std::function<AttachmentRunTokens *()> runTokens;
        std::function<std::optional<QString>()> currentUserId;
        std::function<bool(const QString &)> sessionContextExists;
        std::function<bool(const QString &)> topicFileParentExists;
        std::function<QStringList()> companyContextIds;
        std::function<EmbeddingService *()> embeddings;
        operator std::shared_ptr<ContextRetrievalService::Neighbours>() const { return std::make_shared<ContextRetrievalTwin>(*this); }
    };
    explicit ContextRetrievalTwin(Script script) : s(std::move(script)) {}

    AttachmentStore *store() const override { return s.store ? s.store() : nullptr; }
    AttachmentRunTokens *runTokens() const override { return s.runTokens ? s.runTokens() : nullptr; }
    std::optional<QString> currentUserId() const override { return s.currentUserId ? s.currentUserId() : std::nullopt; }
    bool sessionContextExists(const QString &id) const override { return s.sessionContextExists && s.sessionContextExists(id); }
    bool topicFileParentExists(const QString &id) const override { return s.topicFileParentExists && s.topicFileParentExists(id); }
    QStringList companyContextIds() const override { return s.companyContextIds ? s.companyContextIds() : QStringList(); }
    EmbeddingService *embeddings() const override { return s.embeddings ? s.embeddings() : nullptr; }

    Script s;
};
