// A development run's speech model source (the text of ROZI_DEV_SPEECH_MODELS). An accepted text
// names only files of the built-in list, each with a positive size and a full digest, on a loopback
// repository; nothing else may escape.
#include "support/quiet_qt.h"

#include "core/config/deployment_config.h"

#include <QHostAddress>
#include <QUrl>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static const DeploymentConfig base = [] {
        DeploymentConfig c;
        c.speechModelsRepository = QStringLiteral("https://models.example/owner/name");
        c.speechModelsRevision = QStringLiteral("r");
        c.speechModelFiles = {{QStringLiteral("ggml-base-q8_0.bin"), {1, QString(64, QLatin1Char('b'))}},
                              {QStringLiteral("ggml-small-q8_0.bin"), {2, QString(64, QLatin1Char('c'))}}};
        return c;
    }();
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto config = DeploymentConfig::withSpeechModels(base, text, &error);
    if (!config) {
        if (error.isEmpty()) std::abort();
        return 0;
    }
    if (config->speechModelFiles.empty()) std::abort();
    for (const auto &[name, file] : config->speechModelFiles) {
        if (!base.speechModelFiles.count(name) || file.bytes <= 0 || file.sha256.size() != 64) std::abort();
        const QUrl url(config->speechModelUrl(name));
        if (url.host() != QLatin1String("localhost") && !QHostAddress(url.host()).isLoopback()) std::abort();
    }
    return 0;
}
