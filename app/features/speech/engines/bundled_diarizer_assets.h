#pragma once

// Copies the diarizer model files shipped with the App, verified, to where the diarizers load them
// from: the sherpa-onnx model set into its installed directory and, where the host speech engines'
// offline diarizer is used, that diarizer's compiled models into the directory the host names.
// An existing item that does not match is never overwritten; files are staged beside their final
// name and moved into place whole. Main event loop only.
#include "features/speech/engines/sherpa_onnx_model_repository.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

template <typename T>
class SharedTask;

class BundledDiarizerAssets : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kManifestAsset = "scripts/diarization_assets.json";
    static constexpr const char *kSherpaAssetPrefix = "assets/diarization/sherpa/";

    // Which model sets are seeded.
    struct Gates {
        bool seedHostModels = false;
        bool seedSherpaModels = true;
    };
    // Where the files come from and go to.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The bytes of one asset of the App; throws when there is none.
        virtual QByteArray readAsset(const QString &asset) = 0;
        // Where the host's offline diarizer loads its models; none when it does not say.
        virtual QCoro::Task<std::optional<QString>> hostModelsDirectory() = 0;
        virtual std::unique_ptr<SherpaOnnxModelRepository> sherpaRepository() = 0;
    };

    // The App's one instance (created on first use with the App's assets and gates).
    static BundledDiarizerAssets &instance();
    // `sources` must not be null.
    BundledDiarizerAssets(Gates gates, std::shared_ptr<Sources> sources, QObject *parent = nullptr);
    ~BundledDiarizerAssets() override;

    // True when every enabled model set is in place and valid; never fails. Callers during a run
    // share it; a call after it ended checks (and repairs) again.
    QCoro::Task<bool> ensureSeeded();

private:
    QCoro::Task<bool> seed();
    QCoro::Task<bool> seedHost();
    const nlohmann::ordered_json &entries();

    Gates gates_;
    std::shared_ptr<Sources> sources_;
    std::optional<nlohmann::ordered_json> entries_;
    std::shared_ptr<SharedTask<bool>> running_;
};
