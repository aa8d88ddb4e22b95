// A development run's model pins (the texts of ROZI_DEV_DIARIZATION_MODELS and
// ROZI_DEV_EMBEDDING_MODEL). An accepted text re-pins only files of the built-in set, each with a
// positive size and a full digest, to a repository on this machine; nothing else may escape.
#include "support/quiet_qt.h"

#include "core/config/deployment_config.h"

#include <QHostAddress>
#include <QUrl>

#include <cstdlib>

namespace {

void checkPin(const ModelFilePin &pin) {
    if (pin.bytes <= 0 || pin.sha256.size() != 64) std::abort();
    const QUrl url(pin.url());
    if (!url.isValid() || (url.host() != QLatin1String("localhost") && !QHostAddress(url.host()).isLoopback())) std::abort();
    if (url.path().contains(QLatin1String("/../")) || url.path().endsWith(QLatin1String("/.."))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static const DeploymentConfig base = [] {
        DeploymentConfig c;
        ModelFilePin pin{QStringLiteral("owner/name"), QStringLiteral("r"), QStringLiteral("model.onnx"), 1,
                         QString(64, QLatin1Char('b'))};
        c.diarizationModels = {{QStringLiteral("segmentation.onnx"), pin}, {QStringLiteral("embedding.onnx"), pin}};
        c.embeddingModel = pin;
        return c;
    }();
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    if (const auto config = DeploymentConfig::withDiarizationModels(base, text, &error)) {
        if (config->diarizationModels.size() != base.diarizationModels.size()) std::abort();
        for (const auto &[name, pin] : config->diarizationModels) {
            if (!base.diarizationModels.count(name)) std::abort();
            checkPin(pin);
        }
    } else if (error.isEmpty()) {
        std::abort();
    }
    error.clear();
    if (const auto config = DeploymentConfig::withEmbeddingModel(base, text, &error)) {
        if (!config->embeddingModel) std::abort();
        checkPin(*config->embeddingModel);
    } else if (error.isEmpty()) {
        std::abort();
    }
    return 0;
}
