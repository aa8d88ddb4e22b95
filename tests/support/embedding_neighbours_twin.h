#pragma once

// The embedding service's neighbours, scripted with the old member names: unset, there is no store
// and the machine's connections answer.
#include "features/attachments/embedding_service.h"

#include <functional>
#include <memory>
#include <optional>

struct EmbeddingNeighboursTwin final : EmbeddingService::Neighbours {
    struct Script {
        std::function<AttachmentStore *()> store;
        std::function<QStringList()> connectionKinds;
        std::optional<std::optional<EmbeddingCatalogEntry>> catalog;
        operator EmbeddingService::Environment() const {
            return EmbeddingService::Environment{std::make_shared<EmbeddingNeighboursTwin>(*this), catalog};
        }
    };
    explicit EmbeddingNeighboursTwin(Script script) : s(std::move(script)) {}

    AttachmentStore *store() const override { return s.store ? s.store() : nullptr; }
    QStringList connectionKinds() const override {
        return s.connectionKinds ? s.connectionKinds() : EmbeddingService::machineConnectionKinds();
    }

    Script s;
};

