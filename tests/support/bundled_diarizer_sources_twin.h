#pragma once

// The bundled diarizer seeding's sources as a test scripts them: an unset asset read throws as a
// missing asset does, an unset host answers no directory, an unset repository is the installed one.
#include "features/speech/engines/bundled_diarizer_assets.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace rozi::test {

struct BundledDiarizerScript {
    std::function<QByteArray(const QString &asset)> readAsset;
    std::function<QCoro::Task<std::optional<QString>>()> hostModelsDirectory;
    std::function<std::unique_ptr<SherpaOnnxModelRepository>()> sherpaRepository;

    operator std::shared_ptr<BundledDiarizerAssets::Sources>() const;
};

class ScriptedBundledDiarizerSources final : public BundledDiarizerAssets::Sources {
public:
    explicit ScriptedBundledDiarizerSources(BundledDiarizerScript script) : s_(std::move(script)) {}
    QByteArray readAsset(const QString &asset) override {
        if (!s_.readAsset) throw std::runtime_error("No bundled asset " + asset.toStdString());
        return s_.readAsset(asset);
    }
    QCoro::Task<std::optional<QString>> hostModelsDirectory() override {
        if (s_.hostModelsDirectory) return s_.hostModelsDirectory();
        return none();
    }
    std::unique_ptr<SherpaOnnxModelRepository> sherpaRepository() override {
        return s_.sherpaRepository ? s_.sherpaRepository() : std::make_unique<SherpaOnnxModelRepository>();
    }

private:
    static QCoro::Task<std::optional<QString>> none() { co_return std::nullopt; }
    BundledDiarizerScript s_;
};

inline BundledDiarizerScript::operator std::shared_ptr<BundledDiarizerAssets::Sources>() const {
    return std::make_shared<ScriptedBundledDiarizerSources>(*this);
}

}  // namespace rozi::test
