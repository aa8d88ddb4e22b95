#pragma once

// The Nemotron streaming engines of the host speech SDK: English ("nemotron", "en/1120") and
// multilingual ("nemotron_multilingual", "multilingual/1120"), both sending 1120 ms chunks.
#include "utils/host_streaming_engine.h"

#include <QVariantMap>

#include <memory>

class NemotronEngine : public HostStreamingEngine {
    Q_OBJECT
public:
    explicit NemotronEngine(QObject *parent = nullptr)
        : NemotronEngine(QStringLiteral("nemotron"), false, QStringLiteral("en/1120"), defaultHooks(), parent) {}
    NemotronEngine(QString engineId, bool isMultilingual, QString variant, Hooks hooks, QObject *parent = nullptr)
        : HostStreamingEngine({std::move(engineId), std::move(variant), true, isMultilingual, 35'840,
                               QStringLiteral("[NemotronEngine]")},
                              std::move(hooks), parent) {}

    static std::unique_ptr<NemotronEngine> multilingual(Hooks hooks = defaultHooks()) {
        return std::make_unique<NemotronEngine>(QStringLiteral("nemotron_multilingual"), true,
                                                QStringLiteral("multilingual/1120"), std::move(hooks));
    }

    // True only for "nemotron_multilingual" with "autoDetectLanguage" exactly true.
    static bool usesAutoLanguageDetection(const QVariantMap &config, const QString &providerId) {
        const QVariant v = config.value(QStringLiteral("autoDetectLanguage"));
        return providerId == QLatin1String("nemotron_multilingual") && v.typeId() == QMetaType::Bool && v.toBool();
    }
};
