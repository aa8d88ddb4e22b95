#pragma once

// The embedding status element's App, scripted with the old member names: each answer a test
// sets; an unset one answers as a missing neighbour does (no service, qualification or store,
// nobody signed in, no toast).
#include "features/attachments/embedding_status_model.h"

#include <functional>
#include <memory>

struct EmbeddingStatusTwin final : EmbeddingStatusModel::Sources {
    struct Script {
        std::function<EmbeddingService *()> embeddings;
        std::function<EmbeddingSpeedTestService *()> qualification;
        std::function<QString()> currentUid;
        std::function<AttachmentStore *()> store;
        std::function<void(const QString &title, bool error)> toast;
        operator std::shared_ptr<EmbeddingStatusModel::Sources>() const { return std::make_shared<EmbeddingStatusTwin>(*this); }
    };
    explicit EmbeddingStatusTwin(Script script) : s(std::move(script)) {}

    EmbeddingService *embeddings() const override { return s.embeddings ? s.embeddings() : nullptr; }
    EmbeddingSpeedTestService *qualification() const override { return s.qualification ? s.qualification() : nullptr; }
    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    AttachmentStore *store() const override { return s.store ? s.store() : nullptr; }
    void toast(const QString &title, bool error) override {
        if (s.toast) s.toast(title, error);
    }

    Script s;
};
