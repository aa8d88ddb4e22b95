#pragma once

// An embedding service as the tests build it: the catalogue's one entry, and a platform over the
// preferences it keeps its receipts in, a download manager that writes into `modelsDirectory` and
// a runtime (the local AI helper's embedding role unless the test gives its own), with the
// gateway's local route installed as start-up installs it. On-device
// embedding is supported where the test runs (the platform gate's answer). Callers add
// connection kinds or a store to the neighbours' script.
#include "features/attachments/embedding_service.h"
#include "core/downloads/model_download_manager.h"
#include "features/assistant/llm_service.h"
#include "features/local_ai/local_generation_route.h"
#include "runtime/preferences_store.h"
#include "support/embedding_neighbours_twin.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace rozi::test {

class TestEmbeddingPlatform final : public EmbeddingPlatform {
public:
    using RuntimeFactory = std::function<std::shared_ptr<EmbeddingRuntime>()>;
    TestEmbeddingPlatform(PreferencesStore *preferences, QString modelsDirectory, RuntimeFactory runtime)
        : preferences_(preferences), modelsDirectory_(std::move(modelsDirectory)), runtime_(std::move(runtime)) {
        // Embedding work runs under the gateway's local route, which start-up installs in the App.
        static LocalDispatchGenerationRoute route(LocalLlmDispatch::instance());
        LLMService::setLocalRoute(&route);
    }

    PreferencesStore &preferences() override { return *preferences_; }
    ModelDownloadManager *createDownloadManager(QObject *parent) override {
        ModelDownloadManager::Options options;
        options.modelsDirectory = modelsDirectory_;
        return new ModelDownloadManager(options, parent);
    }
    std::shared_ptr<EmbeddingRuntime> createRuntime() override { return runtime_ ? runtime_() : createEmbeddingRuntime(); }
    std::shared_ptr<assistant::EmbeddingWorkAdmission> embeddingAdmission() override { return LLMService::embeddingAdmission(); }

private:
    PreferencesStore *preferences_;
    QString modelsDirectory_;
    RuntimeFactory runtime_;
};

inline std::unique_ptr<EmbeddingPlatform> embeddingPlatform(PreferencesStore *preferences, const QString &modelsDirectory,
                                                            TestEmbeddingPlatform::RuntimeFactory runtime = nullptr) {
    return std::make_unique<TestEmbeddingPlatform>(preferences, modelsDirectory, std::move(runtime));
}

inline ::EmbeddingNeighboursTwin::Script embeddingEnvironment(const EmbeddingCatalogEntry &entry) {
    ::EmbeddingNeighboursTwin::Script env;
    env.catalog = std::optional<EmbeddingCatalogEntry>(entry);
    return env;
}

}  // namespace rozi::test
