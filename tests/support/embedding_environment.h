#pragma once

// An embedding service's environment as the tests build it: the catalogue's one entry, the
// preferences it keeps its receipts in, a download manager that writes into `modelsDirectory`,
// and a device that supports on-device embedding. Callers add a runtime or connection kinds.
#include "features/attachments/embedding_service.h"
#include "runtime/preferences_store.h"

#include <optional>

namespace rozi::test {

inline EmbeddingService::Environment embeddingEnvironment(PreferencesStore *preferences, const EmbeddingCatalogEntry &entry,
                                                          const QString &modelsDirectory) {
    EmbeddingService::Environment env;
    env.preferences = [preferences] { return preferences; };
    env.supported = [] { return true; };
    env.catalog = std::optional<EmbeddingCatalogEntry>(entry);
    env.downloadManager = [modelsDirectory](QObject *parent) {
        ModelDownloadManager::Options options;
        options.modelsDirectory = modelsDirectory;
        return new ModelDownloadManager(options, parent);
    };
    return env;
}

}  // namespace rozi::test
