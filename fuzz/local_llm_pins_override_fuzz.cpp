// A development run's language-model pins (the text of ROZI_DEV_LLM_MODELS). An accepted text
// re-pins only models the built-in set pins, each under its own file name with a positive size and
// a full digest, to a repository on this machine; nothing else may escape.
#include "support/quiet_qt.h"

#include "core/config/deployment_config.h"

#include <QHostAddress>
#include <QUrl>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    static const DeploymentConfig base = [] {
        DeploymentConfig c;
        for (const char *name : {"Qwen3.5-2B-Q4_K_M.gguf", "Qwen3.5-9B-Q4_K_M.gguf"})
            c.localLlmModels[QString::fromLatin1(name)] = ModelFilePin{QStringLiteral("unsloth/m"), QStringLiteral("r"),
                                                                       QString::fromLatin1(name), 1, QString(64, QLatin1Char('b'))};
        return c;
    }();
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto config = DeploymentConfig::withLocalLlmModels(base, text, &error);
    if (!config) {
        if (error.isEmpty()) std::abort();
        return 0;
    }
    if (size > size_t(DeploymentConfig::kMaxModelPinsOverrideBytes) || config->localLlmModels.empty()) std::abort();
    for (const auto &[name, pin] : config->localLlmModels) {
        if (!base.localLlmModels.count(name) || pin.file != name) std::abort();
        if (pin.bytes <= 0 || pin.sha256.size() != 64) std::abort();
        const QUrl url(pin.url());
        if (!url.isValid() || (url.host() != QLatin1String("localhost") && !QHostAddress(url.host()).isLoopback())) std::abort();
        if (!url.path().endsWith(QLatin1Char('/') + name)) std::abort();
    }
    return 0;
}
